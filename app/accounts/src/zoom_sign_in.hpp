#pragma once
// The Zoom sign-in and the Microsoft consents in a file of their own: the sign-in library's Zoom header
// (also reached through its token header) cannot share a file with the provider adapters' header
// (both name the meeting answers).

#include <memory>

#include "tovrin_app/mail_store.hpp"
#include "tovrin_app_accounts/meeting_sign_in.hpp"
#include "tovrin_app_signin/oauth_flow.hpp"
#include "tovrin_app_signin/settings.hpp"

namespace tovrin_app {

// Blocking: the browser round trip and the token request.
MeetingSignInTokens zoomSignIn(const SignInSettings& settings, const InteractiveOptions& options);
// Blocking: the browser round trip for a Microsoft 365 account's online-meetings permission; the
// token is stored for the account.
void graphOnlineMeetingsConsent(std::shared_ptr<MailStore> store, const SignInSettings& settings,
                                const AccountID& accountId, const InteractiveOptions& options);
// The same for the mail-rules permission.
void graphMailboxRulesConsent(std::shared_ptr<MailStore> store, const SignInSettings& settings,
                              const AccountID& accountId, const InteractiveOptions& options);

}  // namespace tovrin_app
