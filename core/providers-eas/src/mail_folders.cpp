// Folder list, capability query and mailbox synchronisation over ActiveSync.
#include "tovrin_domain/address_header.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_eas/mail.hpp"
#include "tovrin_providers_eas/wbxml.hpp"

namespace tovrin_providers_eas {

using dom::ProviderError;
namespace text = tovrin_providers_common::text;

namespace {

constexpr std::uint32_t kWindowSize = 100;
constexpr int kMaxPages = 500;
constexpr std::size_t kSnippetChars = 140;

dom::MailboxRole role_of(const std::optional<std::string>& type, const std::string& name,
                         const std::string& server_id) {
  if (type) {
    if (type->size() == 1) {
      switch ((*type)[0]) {
        case '2': return dom::MailboxRole::inbox;
        case '3': return dom::MailboxRole::drafts;
        case '4': return dom::MailboxRole::trash;
        case '5': return dom::MailboxRole::sent;
        case '6': return dom::MailboxRole::outbox;
        default: break;
      }
    }
    return dom::MailboxRole::custom;
  }
  const std::string lower = dom::ascii_lower(name);
  auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  if (lower == "inbox" || server_id == "1") return dom::MailboxRole::inbox;
  if (has("sent")) return dom::MailboxRole::sent;
  if (has("draft")) return dom::MailboxRole::drafts;
  if (has("deleted") || has("trash")) return dom::MailboxRole::trash;
  if (has("junk") || has("spam")) return dom::MailboxRole::spam;
  return dom::MailboxRole::custom;
}

// "Name <email>" or a bare address.
dom::MailAddress sender_of(const std::optional<std::string>& sender_text) {
  std::string raw = sender_text ? *sender_text : std::string(dom::kUnknownSenderAddress);
  return dom::parse_address_header(wbxml::unescape_xml_entities(text::trim_unicode(raw)));
}

}  // namespace

std::optional<dom::Mailbox> parse_eas_folder_block(std::string_view block, const dom::AccountId& account_id) {
  auto server_id = wbxml::extract_tag_text(block, "ServerId");
  if (!server_id || server_id->empty()) return std::nullopt;
  dom::Mailbox mailbox;
  mailbox.id = dom::MailboxId::create(account_id, *server_id);
  mailbox.account_id = account_id;
  mailbox.provider_mailbox_id = *server_id;
  mailbox.name = wbxml::extract_tag_text(block, "DisplayName").value_or("Folder");
  auto parent = wbxml::extract_tag_text(block, "ParentId");
  if (parent && !parent->empty() && *parent != "0") mailbox.parent_provider_mailbox_id = parent;
  mailbox.role = role_of(wbxml::extract_tag_text(block, "Type"), mailbox.name, *server_id);
  return mailbox;
}

std::optional<dom::Message> parse_eas_message(std::string_view block, const dom::MailboxId& mailbox,
                                              dom::Timestamp now) {
  const std::string data = wbxml::extract_tag_text(block, "ApplicationData").value_or("");
  auto lookup = [&](std::string_view tag) {
    auto v = wbxml::extract_tag_text(block, tag);
    return v ? v : wbxml::extract_tag_text(data, tag);
  };
  std::string server_id = wbxml::extract_tag_text(block, "ServerId")
                              .value_or(wbxml::extract_tag_text(block, "ClientId").value_or("unknown"));
  auto sender = lookup("From");
  if (!sender) sender = lookup("EmailAddress");
  auto date = lookup("DateReceived");
  auto blank = [](const std::optional<std::string>& v) { return !v || text::is_blank(*v); };
  if (blank(sender) && blank(date)) return std::nullopt;

  dom::Message m;
  m.provider_message_id = mailbox.provider_mailbox_id + ":" + server_id;
  m.id = dom::MessageId::create(mailbox.account_id, m.provider_message_id);
  m.account_id = mailbox.account_id;
  m.mailbox_ids = {mailbox};
  m.from = sender_of(sender);
  auto subject = lookup("Subject");
  m.subject = subject ? wbxml::unescape_xml_entities(*subject) : std::string("(no subject)");
  if (!m.subject.empty()) m.snippet = text::utf8_prefix_chars(m.subject, kSnippetChars);
  std::optional<dom::Timestamp> received;
  if (date) {
    std::string_view t = text::trim_unicode(*date);
    received = wbxml::parse_rfc3339(t);
    if (!received) received = wbxml::parse_utc_pattern(t, true);
  }
  m.received_at = received.value_or(now);
  auto read_text = lookup("Read");
  bool read = read_text && (*read_text == "1" || dom::ascii_lower(*read_text) == "true");
  if (read) m.flags.push_back(dom::MessageFlag::read);
  m.sync_read_state = read;
  m.sync_version = server_id;
  return m;
}

dom::ProviderCapabilities EasMailOps::discover_capabilities() const {
  ensure_mobile_transport();
  dom::ProviderCapabilities caps;
  caps.supports_calendar = true;
  caps.supports_directory = true;
  return caps;
}

// Posts FolderSync from key, resetting to "0" once on status 9; answers the new key.
std::string EasMailOps::folder_sync_with_reset(std::string key, std::string& answer) const {
  for (int attempt = 0; attempt < 2; ++attempt) {
    answer = eas_post("FolderSync", wbxml::encode_folder_sync_request(key));
    auto status = wbxml::folder_sync_status(answer);
    if (status == "9" && key != "0" && attempt == 0) {
      key = "0";
      continue;
    }
    if (status && *status != "1") throw ProviderError::server_rejected("EAS FolderSync status " + *status);
    break;
  }
  if (auto k = wbxml::extract_tag_text(answer, "SyncKey")) key = *k;
  return key;
}

std::vector<dom::Mailbox> EasMailOps::list_mailboxes(const dom::AccountId& account_id) const {
  std::string answer;
  std::string key = folder_sync_with_reset(folder_sync_key(), answer);
  std::vector<dom::Mailbox> mailboxes;
  for (const auto& block : wbxml::all_tag_blocks(answer, "Add")) {
    if (auto m = parse_eas_folder_block(block, account_id)) mailboxes.push_back(std::move(*m));
  }
  store_folder_sync_key(std::move(key));
  if (mailboxes.empty()) {
    for (const auto& block : wbxml::all_tag_blocks(answer, "Folder")) {
      if (auto m = parse_eas_folder_block(block, account_id)) mailboxes.push_back(std::move(*m));
    }
  }
  return mailboxes;
}

void EasMailOps::recover_from_folder_hierarchy_change(const std::string& collection) const {
  std::string answer;
  store_folder_sync_key(folder_sync_with_reset(folder_sync_key(), answer));
  remove_collection_sync_key(collection);
}

dom::MailboxSyncResult EasMailOps::sync_mailbox(const std::optional<dom::SyncToken>& token,
                                                const dom::MailboxId& mailbox) const {
  const std::string& collection = mailbox.provider_mailbox_id;
  const std::uint32_t filter = mail_sync_filter_type();
  std::optional<std::string> start_key;
  if (token) {
    if (!token->value.empty()) start_key = token->value;
  } else {
    start_key = collection_sync_key(collection);
  }

  dom::MailboxSyncResult result;
  for (int pass = 0; pass < 2; ++pass) {
    std::string key = pass == 0 ? start_key.value_or("0") : "0";
    const std::string starting = key;
    result = {};
    for (int page = 1; page <= kMaxPages; ++page) {
      std::string answer;
      for (int attempt = 0; attempt < 2; ++attempt) {
        answer = eas_post("Sync", wbxml::encode_sync_request(collection, key, filter, kWindowSize, true));
        auto status = wbxml::sync_collection_status(answer);
        if (!status || *status == "1") break;
        if (*status == "12") {
          recover_from_folder_hierarchy_change(collection);
          key = "0";
          if (attempt == 0) continue;
          break;
        }
        if ((*status == "3" || *status == "9") && key != "0" && attempt == 0) {
          key = "0";
          continue;
        }
        throw ProviderError::server_rejected("EAS Sync status " + *status);
      }
      if (auto k = wbxml::extract_tag_text(answer, "SyncKey")) key = *k;
      result.next_sync_token = dom::SyncToken{key};
      for (const char* kind : {"Add", "Change"}) {
        for (const auto& block : wbxml::all_tag_blocks(answer, kind)) {
          if (auto m = parse_eas_message(block, mailbox, now())) result.messages.push_back(std::move(*m));
        }
      }
      for (const char* kind : {"Delete", "SoftDelete"}) {
        for (const auto& block : wbxml::all_tag_blocks(answer, kind)) {
          auto id = wbxml::extract_tag_text(block, "ServerId");
          if (id && !id->empty()) result.removed_provider_message_ids.push_back(collection + ":" + *id);
        }
      }
      // Paging follows the MoreAvailable element only; the same word in a subject is content.
      if (!wbxml::has_more_available(answer)) break;
    }
    store_collection_sync_key(collection, key);
    const bool empty = result.messages.empty() && result.removed_provider_message_ids.empty();
    if (pass == 0 && empty && start_key && starting != "0") continue;
    break;
  }
  return result;
}

void EasMailOps::empty_mailbox(const dom::MailboxId& mailbox) const {
  const std::string& collection = mailbox.provider_mailbox_id;
  std::string answer = eas_post("ItemOperations", wbxml::encode_empty_folder_contents(collection, false));
  if (!wbxml::empty_folder_contents_succeeded(answer)) {
    throw ProviderError::server_rejected("ActiveSync empty folder failed");
  }
  store_collection_sync_key(collection, "0");
}

void EasMailOps::mark_all_as_read(const dom::MailboxId& mailbox) const {
  dom::MailboxSyncResult synced = sync_mailbox(std::nullopt, mailbox);
  for (const auto& m : synced.messages) {
    bool read = false;
    for (auto f : m.flags) read = read || f == dom::MessageFlag::read;
    if (!read) update_flags(m.id, {dom::MessageFlag::read});
  }
}

// ---- the provider ----

dom::ProviderCapabilities EasMailProvider::discover_capabilities(dom::AccountId) const {
  return ops_.discover_capabilities();
}

std::vector<dom::Mailbox> EasMailProvider::list_mailboxes(dom::AccountId account_id) const {
  return ops_.list_mailboxes(account_id);
}

dom::MailboxSyncResult EasMailProvider::sync_mailbox(const dom::MailboxId& mailbox,
                                                     std::optional<dom::SyncToken> sync_token) const {
  return ops_.sync_mailbox(sync_token, mailbox);
}

dom::Mailbox EasMailProvider::create_mailbox(dom::AccountId, const std::string&,
                                             const std::optional<dom::MailboxId>&) const {
  throw ProviderError::capability_mismatch("ActiveSync folder create not implemented yet");
}

void EasMailProvider::rename_mailbox(const dom::MailboxId&, const std::string&) const {
  throw ProviderError::capability_mismatch("ActiveSync folder rename not implemented yet");
}

void EasMailProvider::delete_mailbox(const dom::MailboxId&) const {
  throw ProviderError::capability_mismatch("ActiveSync folder delete not implemented yet");
}

void EasMailProvider::empty_mailbox(const dom::MailboxId& mailbox) const { ops_.empty_mailbox(mailbox); }

void EasMailProvider::mark_all_as_read(const dom::MailboxId& mailbox) const { ops_.mark_all_as_read(mailbox); }

}  // namespace tovrin_providers_eas
