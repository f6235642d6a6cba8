#include "tovrin_store/store.hpp"
#include "tovrin_sync/mail_sync_window.hpp"

namespace tovrin_sync {

ProviderType account_provider_type(tovrin_store::MailStore& store, const AccountId& account) {
  try {
    for (const auto& a : store.list_accounts()) {
      if (a.id == account) return a.provider_type;
    }
  } catch (const tovrin_store::StoreError&) {
    // An unreadable account list reads as IMAP, which consults only the generic window entry.
  }
  return ProviderType::imapSmtp;
}

std::uint32_t load_effective_mail_sync_filter(tovrin_store::MailStore& store, const AccountId& account,
                                              ProviderType provider_type) {
  if (provider_type == ProviderType::exchangeEws) {
    if (auto ews = store.load_account_config(account, "ews")) {
      if (auto code = window_code_from_ews_config(ews->second)) return *code;
    }
  }
  if (auto setting = store.load_account_config(account, "mail_sync_window")) {
    return window_code_from_setting(setting->second);
  }
  return 0;
}

std::optional<Timestamp> effective_mail_sync_cutoff(tovrin_store::MailStore& store, const AccountId& account,
                                                    ProviderType provider_type, const Clock& clock) {
  return cutoff_for_window_code(load_effective_mail_sync_filter(store, account, provider_type), clock());
}

void prune_messages_outside_sync_window(tovrin_store::MailStore& store, const AccountId& account,
                                        ProviderType provider_type, const Clock& clock) {
  auto cutoff = effective_mail_sync_cutoff(store, account, provider_type, clock);
  if (!cutoff) return;
  store.delete_messages_received_before(account, *cutoff);
}

}  // namespace tovrin_sync
