/*
 * Works out where EWS requests go and which credentials they carry, then sends them. The endpoint
 * is resolved once, when an EwsTransport is built, so a bad configuration fails there; credentials
 * are resolved again on each soap_send. Both draw on the "ews" configuration text, which is read
 * through the shared Exchange parser or through the small JSON records defined here.
 */
#include "tovrin_providers_ews/auth.hpp"

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/exchange_config.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_wire/codec.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_ews::ews::auth {

using tovrin_domain::ProviderError;
using tovrin_wire::Field;
using tovrin_wire::FieldKind;
using tovrin_wire::Reader;
using tovrin_wire::RecordReader;
using tovrin_wire::RecordShape;

// Found by argument-dependent lookup from the JSON reader.
void read(Reader& r, EwsConfig& v) {
  // The position in this list is the number that rec.field() returns, so a reordered or inserted
  // entry needs the switch below changed with it.
  static const RecordShape kShape{"EwsConfig",
                                  {{"ewsUrl", FieldKind::optional}, {"username", FieldKind::optional}}};
  for (RecordReader rec(r, kShape); rec.next();) {
    switch (rec.field()) {
      case 0: tovrin_wire::read(r, v.ews_url); break;
      case 1: tovrin_wire::read(r, v.username); break;
    }
  }
}

void read(Reader& r, EwsOAuthHint& v) {
  static const RecordShape kShape{"EwsOAuthHint", {{"oauthClientId", FieldKind::optional}}};
  for (RecordReader rec(r, kShape); rec.next();) {
    if (rec.field() == 0) tovrin_wire::read(r, v.oauth_client_id);
  }
}

namespace {

// A configuration that is missing or cannot be read counts as "no OAuth" and sends the caller on
// to the password path. An id made of blanks counts as absent too.
bool signs_in_with_oauth(const ProviderContext& context) {
  try {
    EwsOAuthHint hint = read_oauth_hint(context.config_json("ews"));
    return hint.oauth_client_id && !tovrin_providers_common::text::is_blank(*hint.oauth_client_id);
  } catch (const ProviderError&) {
    return false;
  } catch (const tovrin_wire::JsonError&) {
    return false;
  }
}

// Gives nothing instead of throwing, so resolve_ews_auth can still try the account's email as the
// user name.
std::optional<std::string> configured_user_name(const ProviderContext& context) {
  try {
    return tovrin_providers_common::exchange_config::parse_exchange_ews_config(context.config_json("ews")).second;
  } catch (const ProviderError&) {
    return std::nullopt;
  } catch (const tovrin_wire::JsonError&) {
    return std::nullopt;
  }
}

}  // namespace

EwsConfig read_ews_config(std::string_view json) { return tovrin_wire::from_json<EwsConfig>(json); }
EwsOAuthHint read_oauth_hint(std::string_view json) { return tovrin_wire::from_json<EwsOAuthHint>(json); }

EwsAuthentication resolve_ews_auth(const ProviderContext& context) {
  if (signs_in_with_oauth(context)) {
    // An OAuth account never falls back to a stored password.
    return EwsBearer{context.secret(std::string(kAccessTokenSecretKey))};
  }
  std::optional<std::string> password;
  std::optional<ProviderError> last_failure;
  // Keys are tried in their listed order and the first lookup that does not throw wins. A failure
  // is kept, not raised, because a later key may still succeed; if none does, the last one is what
  // the caller sees.
  for (std::string_view key : kPasswordSecretKeys) {
    try {
      password = context.secret(std::string(key));
      break;
    } catch (const ProviderError& e) {
      last_failure = e;
    }
  }
  if (!password) throw *last_failure;
  // The user name from the Exchange settings goes ahead of the account email.
  if (std::optional<std::string> user = configured_user_name(context)) return EwsBasic{*user, *password};
  if (context.config_loader) {
    if (std::optional<std::string> email = context.config_loader("email")) return EwsBasic{*email, *password};
  }
  throw ProviderError::auth_failed();
}

std::string resolve_endpoint(const ProviderContext& context) {
  // Read outside the try block, so a failure to get the configuration reaches the caller and is
  // not mistaken for a document of the other form.
  std::string json = context.config_json("ews");
  try {
    return tovrin_providers_common::exchange_config::parse_exchange_ews_config(json).first;
  } catch (const ProviderError&) {
    // Not an Exchange settings document with an endpoint: read the module's own form.
  } catch (const tovrin_wire::JsonError&) {
  }
  EwsConfig config;
  try {
    config = read_ews_config(json);
  } catch (const tovrin_wire::JsonError& e) {
    throw ProviderError::parse_failed(e.what());
  }
  if (!config.ews_url) throw ProviderError::parse_failed("missing ewsUrl");
  return tovrin_providers_common::exchange_config::resolve_ews_url(*config.ews_url);
}

}  // namespace tovrin_providers_ews::ews::auth

namespace tovrin_providers_ews::ews {

// Initialisation follows the order in which the class declares its members, not the order of this
// list. endpoint_ has to read the parameter before it is moved from, and client_ needs context_
// already filled.
EwsTransport::EwsTransport(tovrin_providers_common::ProviderContext context)
    : endpoint_(auth::resolve_endpoint(context)),
      context_(std::move(context)),
      client_(tovrin_providers_common::soap::EwsSoapClient::from_context(context_)) {}

std::string EwsTransport::soap_send(std::string_view operation, std::string_view body) const {
  auth::EwsAuthentication credentials = auth::resolve_ews_auth(context_);
  return client_.send(endpoint_, std::string(operation), body, credentials);
}

}  // namespace tovrin_providers_ews::ews
