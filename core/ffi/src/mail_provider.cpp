/*
 * Turns an account id, a provider kind and the host's secrets callback into the mail provider that
 * serves that account. The callback is first wrapped in a provider context. Graph, Gmail and EWS
 * providers take that context over, while for IMAP the settings and the password are read out of
 * it here and the CA file is added. A kind that matches no case ends in an error carrying its wire
 * name.
 */
#include "tovrin_ffi/mail_provider.hpp"

#include <cstdlib>
#include <optional>

#include "tovrin_domain/wire_names.hpp"
#include "tovrin_ffi/provider_context.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_providers_ews/mail.hpp"
#include "tovrin_providers_gmail/gmail_mail_provider.hpp"
#include "tovrin_providers_graph/mail_provider.hpp"
#include "tovrin_providers_imap/config.hpp"
#include "tovrin_providers_imap/provider.hpp"

namespace tovrin_ffi::mail_invoke {

namespace d = tovrin_domain;
namespace pc = tovrin_providers_common;

namespace {

std::string unsupported_text(d::ProviderType type) {
  return "unsupported provider: " + std::string(d::to_wire_name(type));
}

// The extra CA the core's own TLS clients trust: the core's HTTP setting, else the file
// OpenSSL's SSL_CERT_FILE names (which the IMAP side honours by itself), so that IMAP and
// SMTP of one account trust the same roots.
std::optional<std::string> extra_ca_file() {
  // An empty string counts as not set, for the setting and for the variable alike, so
  // SSL_CERT_FILE="" gives no extra CA.
  if (std::string ca = pc::net::ca_file(); !ca.empty()) return ca;
  if (const char* env = std::getenv("SSL_CERT_FILE"); env != nullptr && *env != '\0') return std::string(env);
  return std::nullopt;
}

std::shared_ptr<pc::MailProvider> imap_provider(const pc::ProviderContext& context) {
  auto config = tovrin_providers_imap::ImapConfig::load(context);
  auto password = tovrin_providers_imap::ImapConfig::password(context);
  // Set before the config is moved into the provider on the next line.
  config.transport.ca_file = extra_ca_file();
  return std::make_shared<tovrin_providers_imap::ImapMailProvider>(std::move(config), std::move(password));
}

}  // namespace

// The base holds the full sentence, while provider_ keeps the bare wire name for a caller that
// reports it separately. As this is also a ProviderError, a handler for it has to stand before one
// for the base.
UnsupportedProviderError::UnsupportedProviderError(d::ProviderType type)
    : d::ProviderError(d::ProviderError::capability_mismatch(unsupported_text(type))),
      provider_(d::to_wire_name(type)) {}

std::shared_ptr<pc::MailProvider> build_provider(d::AccountId account_id, d::ProviderType provider_type,
                                                 std::shared_ptr<pc::AccountSecretsCallback> callback) {
  auto context = provider_context::build_provider_context(account_id, std::move(callback));
  switch (provider_type) {
    case d::ProviderType::imapSmtp:
      // Passed without a move, since the config and the password are both read from the same
      // context.
      return imap_provider(context);
    case d::ProviderType::microsoftGraph:
      return std::make_shared<tovrin_providers_graph::GraphMailProvider>(std::move(context));
    case d::ProviderType::gmail:
      return std::make_shared<tovrin_providers_gmail::GmailMailProvider>(std::move(context));
    case d::ProviderType::exchangeEws:
      return std::make_shared<tovrin_providers_ews::ews::mail::EwsMailProvider>(std::move(context));
  }
  // A value outside the enum: refused rather than answered by a stand-in.
  throw UnsupportedProviderError(provider_type);
}

// Gives the concrete EWS type instead of the general interface. No kind is checked, so the caller
// must already know that the account is an EWS one.
std::shared_ptr<tovrin_providers_ews::ews::mail::EwsMailProvider> build_ews_provider(
    d::AccountId account_id, std::shared_ptr<pc::AccountSecretsCallback> callback) {
  return std::make_shared<tovrin_providers_ews::ews::mail::EwsMailProvider>(
      provider_context::build_provider_context(account_id, std::move(callback)));
}

}  // namespace tovrin_ffi::mail_invoke
