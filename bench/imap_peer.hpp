// The benches' client settings for their Dovecot, and its inbox opened once before anything is
// measured (the first SELECT is when Dovecot indexes the seeded files).
#pragma once

#include <cstdint>
#include <string>

#include "tovrin_domain/account.hpp"
#include "tovrin_providers_imap/connection.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_test/dovecot_peer.hpp"

namespace tovrin_bench {

inline tovrin_providers_imap::ImapConfig imap_config_for(const tovrin_test::DovecotPeer& peer) {
  tovrin_providers_imap::ImapConfig config;
  config.host = peer.host();
  config.port = static_cast<std::uint16_t>(peer.tls_port());
  config.username = peer.user();
  config.transport.ca_file = peer.ca_file();
  return config;
}

// The benches' IMAP account on their Dovecot, as the store keeps it.
inline tovrin_domain::Account imap_account_for(const tovrin_test::DovecotPeer& peer, const tovrin_domain::AccountId& id) {
  tovrin_domain::Account a;
  a.id = id;
  a.display_name = "Bench";
  a.email_address = peer.user() + "@example.org";
  a.provider_type = tovrin_domain::ProviderType::imapSmtp;
  return a;
}

// The inbox's UIDVALIDITY (0 when the server names none).
inline std::uint32_t open_inbox_once(const tovrin_providers_imap::ImapConfig& config, const std::string& password) {
  auto session = tovrin_providers_imap::connection::connect_imap(config, password);
  const auto validity = tovrin_providers_imap::connection::select_mailbox(*session, "INBOX", "select").uid_validity;
  session->logout();
  return validity.value_or(0);
}

}  // namespace tovrin_bench
