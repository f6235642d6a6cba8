/*
 * Bridges account code to the blocking sign-in calls: the Zoom sign-in hands its tokens back in
 * the app's own type, while the two Microsoft consents return nothing and work through a token
 * service on the given store.
 */
#include "zoom_sign_in.hpp"

#include "tovrin_app_signin/tokens.hpp"
#include "tovrin_app_signin/zoom.hpp"

namespace tovrin_app {

MeetingSignInTokens zoomSignIn(const SignInSettings& settings, const InteractiveOptions& options) {
  const auto tokens = ZoomOAuth::signIn(settings, std::nullopt, options);
  return MeetingSignInTokens{tokens.accessToken, tokens.refreshToken, tokens.expiresAt};
}

void graphOnlineMeetingsConsent(std::shared_ptr<MailStore> store, const SignInSettings& settings,
                                const AccountID& accountId, const InteractiveOptions& options) {
  // The service lives only for this call and shares ownership of the store meanwhile.
  TokenService(std::move(store), settings).requestGraphOnlineMeetingsConsent(accountId, options);
}

void graphMailboxRulesConsent(std::shared_ptr<MailStore> store, const SignInSettings& settings,
                              const AccountID& accountId, const InteractiveOptions& options) {
  TokenService(std::move(store), settings).requestGraphMailboxRulesConsent(accountId, options);
}

}  // namespace tovrin_app
