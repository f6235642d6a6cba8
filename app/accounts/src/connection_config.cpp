/*
 * Turns mail server settings into JSON text for the store and reads that text back. Encoding goes
 * through PersistedConnectionConfig, and no password is among the keys written. IMAP text can also
 * carry the SMTP server under keys of its own, which decoding ignores.
 */
#include "tovrin_app_accounts/connection_config.hpp"

#include <nlohmann/json.hpp>

namespace tovrin_app {

namespace {

using Json = nlohmann::json;

Json toJson(const PersistedConnectionConfig& c) {
  Json j{{"hostname", c.hostname}, {"port", c.port}, {"useTLS", c.useTLS}, {"username", c.username}};
  // Left out when unset, which decoding accepts just like an explicit null.
  if (c.authMethod) j["authMethod"] = *c.authMethod;
  return j;
}

void putSmtpServer(Json& j, const SmtpConnectionConfig& smtp) {
  j["smtpHost"] = smtp.hostname;
  j["smtpPort"] = smtp.port;
  j["smtpUseTls"] = smtp.useTLS;
}

}  // namespace

PersistedConnectionConfig persisted(const ImapConnectionConfig& config) {
  PersistedConnectionConfig p;
  p.hostname = config.hostname;
  p.port = config.port;
  p.useTLS = config.useTLS;
  p.username = config.username;
  if (config.authenticationMethod == MailAuthenticationMethod::xoauth2) p.authMethod = "xoauth2";
  return p;
}

std::string encodeImapConfig(const ImapConnectionConfig& imap, const std::optional<SmtpConnectionConfig>& smtp) {
  Json j = toJson(persisted(imap));
  if (smtp) putSmtpServer(j, *smtp);
  return j.dump();
}

std::string encodeSmtpConfig(const SmtpConnectionConfig& smtp) { return toJson(persisted(smtp)).dump(); }

std::optional<PersistedConnectionConfig> decodeConnectionConfig(const std::string& json) {
  // With exceptions turned off, malformed text gives a discarded value, which the object check
  // then rejects.
  const Json j = Json::parse(json, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto host = j.find("hostname");
  const auto port = j.find("port");
  const auto user = j.find("username");
  if (host == j.end() || !host->is_string() || port == j.end() || !port->is_number_integer() || user == j.end() ||
      !user->is_string())
    return std::nullopt;
  PersistedConnectionConfig c;
  c.hostname = host->get<std::string>();
  c.port = port->get<int>();
  c.username = user->get<std::string>();
  // A missing useTLS keeps the default of the struct, but one of the wrong type rejects the whole
  // config.
  if (auto tls = j.find("useTLS"); tls != j.end()) {
    if (!tls->is_boolean()) return std::nullopt;
    c.useTLS = tls->get<bool>();
  }
  if (auto m = j.find("authMethod"); m != j.end() && !m->is_null()) {
    if (!m->is_string()) return std::nullopt;
    c.authMethod = m->get<std::string>();
  }
  return c;
}

}  // namespace tovrin_app
