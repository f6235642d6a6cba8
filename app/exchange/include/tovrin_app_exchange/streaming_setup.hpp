#pragma once
// Builds an Exchange account's streaming transport from what is stored for it: the "ews"
// configuration's EWS endpoint and either a bearer-token source (OAuth sign-in) or the Basic user
// name with the "ews_basic_password" secret, read afresh for every connection. Blocking store
// read: run on the core pool.

#include <functional>
#include <memory>
#include <string>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app_adapters/account_secrets.hpp"
#include "tovrin_app_exchange/streaming_transport.hpp"

namespace tovrin_app {

// An OAuth account's current Exchange Online token, for its client id and tenant.
using ExchangeOnlineBearer = std::function<std::string(const std::string& clientId, const std::string& tenant)>;

// Nothing when the account cannot stream: not Exchange, no stored configuration, no usable EWS
// endpoint, an http endpoint (its password would travel unencrypted), or no way to sign in.
std::shared_ptr<EwsStreamingTransport> makeEwsStreamingTransport(
    MailStore& store, std::shared_ptr<AccountSecretStore> secrets, const Account& account,
    ExchangeOnlineBearer bearerToken = {}, EwsStreamingTransport::ConnectionLog connectionLog = {});

}  // namespace tovrin_app
