// Per-message operations over ActiveSync: fetch with its fallbacks, send, move, read
// state and delete.
#include <algorithm>
#include <chrono>

#include "tovrin_providers_common/rfc822.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_eas/mail.hpp"
#include "tovrin_providers_eas/wbxml.hpp"

namespace tovrin_providers_eas {

using dom::ProviderError;
namespace text = tovrin_providers_common::text;

namespace {

constexpr std::string_view kConversionFailed =
    "ItemOperations Fetch status 14 (server could not convert message to requested body format)";
constexpr std::size_t kSnippetChars = 140;
constexpr std::uint32_t kBodyHtml = 2;
constexpr std::uint32_t kBodyMime = 4;
// First try the whole message (attachments included), then the server's own choice.
const std::optional<std::uint32_t> kFirstPass[] = {kBodyMime, std::nullopt};

bool has_flag(const std::vector<dom::MessageFlag>& flags, dom::MessageFlag f) {
  return std::find(flags.begin(), flags.end(), f) != flags.end();
}

}  // namespace

EasMailOps::AttemptOutcome EasMailOps::try_item_operations_fetch(const std::string& collection,
                                                                 const std::string& server_id,
                                                                 std::optional<std::uint32_t> body_type,
                                                                 FetchState& state,
                                                                 std::optional<wbxml::EasBodyPayload>& body) const {
  std::string answer;
  try {
    answer = eas_post("ItemOperations", wbxml::encode_item_fetch_with_body_type(collection, server_id, body_type));
  } catch (const ProviderError& e) {
    if (is_fetch_timeout(e)) throw;
    state.last_error = e.user_facing_description();
    return AttemptOutcome::try_next;
  }
  auto status = wbxml::item_fetch_status(answer);
  if (!status) {
    state.last_error = "ItemOperations response missing status";
  } else if (*status == "1") {
    body = wbxml::parse_item_fetch_body(answer);
    if (body) return AttemptOutcome::body;
  } else if (*status == "14") {
    state.conversion_failed = true;
    state.last_error = std::string(kConversionFailed);
  } else {
    state.last_error = "EAS ItemOperations Fetch status " + *status;
  }
  return AttemptOutcome::try_next;
}

dom::Message EasMailOps::fetch_message(const dom::MessageId& message) const {
  ensure_mobile_transport();
  auto [collection, server_id] = parse_eas_item_ref(message.provider_message_id, std::nullopt);
  FetchState state;
  std::optional<wbxml::EasBodyPayload> body;

  bool second_pass = false;
  for (const auto& preference : kFirstPass) {
    if (try_item_operations_fetch(collection, server_id, preference, state, body) == AttemptOutcome::body) {
      return build_fetched_message(message, collection, std::move(*body));
    }
    if (state.conversion_failed) {
      second_pass = true;
      break;
    }
  }
  if (!second_pass) throw ProviderError::server_rejected(state.last_error);

  for (std::uint32_t type : {kBodyHtml, kBodyMime}) {
    if (try_item_operations_fetch(collection, server_id, type, state, body) == AttemptOutcome::body) {
      return build_fetched_message(message, collection, std::move(*body));
    }
  }

  std::string key = collection_sync_key(collection).value_or("0");
  for (std::uint32_t type : {kBodyHtml, kBodyMime}) {
    std::string answer;
    try {
      answer = eas_post("Sync", wbxml::encode_sync_fetch_message(collection, key, server_id, type));
    } catch (const ProviderError& e) {
      if (is_fetch_timeout(e)) throw;
      throw ProviderError::server_rejected(std::string(kConversionFailed));
    }
    auto status = wbxml::sync_fetch_status(answer);
    if (!status || *status == "1") {
      auto new_key = wbxml::extract_tag_text(answer, "SyncKey");
      if (new_key && !new_key->empty()) {
        key = *new_key;
        store_collection_sync_key(collection, key);
      }
      if (auto fetched = wbxml::parse_sync_fetch_body(answer)) {
        return build_fetched_message(message, collection, std::move(*fetched));
      }
    } else if (*status == "3" || *status == "9" || *status == "12") {
      key = "0";
    } else if (*status == "14") {
      throw ProviderError::server_rejected(std::string(kConversionFailed));
    }
  }
  throw ProviderError::server_rejected(std::string(kConversionFailed));
}

dom::Message EasMailOps::build_fetched_message(const dom::MessageId& message, const std::string& collection,
                                               wbxml::EasBodyPayload body) const {
  if (!body.body_plain && !body.body_html && !body.raw_rfc822) {
    throw ProviderError::parse_failed("EAS fetch: no body payload");
  }
  dom::Message m;
  m.id = message;
  m.provider_message_id = message.provider_message_id;
  m.account_id = message.account_id;
  m.mailbox_ids = {dom::MailboxId::create(message.account_id, collection)};
  m.from = dom::MailAddress{std::nullopt, std::string(dom::kUnknownSenderAddress)};
  m.subject = "(no subject)";
  if (body.body_plain) {
    m.snippet = text::utf8_prefix_chars(*body.body_plain, kSnippetChars);
  } else if (body.body_html) {
    m.snippet = text::utf8_prefix_chars(*body.body_html, kSnippetChars);
  }
  m.attachment_metadata_confirmed = body.raw_rfc822 && !body.raw_rfc822->empty();
  m.body_plain = std::move(body.body_plain);
  m.body_html = std::move(body.body_html);
  m.raw_rfc822 = std::move(body.raw_rfc822);
  m.received_at = now();
  const std::string& id = message.provider_message_id;
  std::size_t colon = id.find(':');
  m.sync_version = colon == std::string::npos ? id : id.substr(colon + 1);
  m.mark_fetched_payload_complete();
  return m;
}

dom::Message EasMailOps::send_message(const dom::MessageDraft& draft) const {
  const std::string message_id = tovrin_providers_common::rfc822::outgoing_message_id(draft);
  const dom::Timestamp sent = now();
  const std::string raw = tovrin_providers_common::rfc822::build_outbound_rfc822(draft, message_id, sent);
  std::string answer = eas_post("SendMail", wbxml::encode_send_mail(raw, true));
  if (!wbxml::sync_command_succeeded(answer)) throw ProviderError::server_rejected("EAS SendMail failed");

  dom::Message m = tovrin_providers_common::rfc822::outgoing_message_record(
      draft, tovrin_providers_common::rfc822::new_local_message_id("eas-sent:", sent), sent);
  m.sent_at = now();
  m.internet_message_id = message_id;
  m.store_has_body_payload = true;
  return m;
}

void EasMailOps::move_message(const dom::MessageId& message, const dom::MailboxId& target) const {
  auto [collection, server_id] = parse_eas_item_ref(message.provider_message_id, std::nullopt);
  std::string answer =
      eas_post("MoveItems", wbxml::encode_move_items(collection, target.provider_mailbox_id, server_id));
  if (!wbxml::sync_command_succeeded(answer)) throw ProviderError::server_rejected("EAS MoveItems failed");
}

void EasMailOps::update_flags(const dom::MessageId& message, const std::vector<dom::MessageFlag>& flags) const {
  auto [collection, server_id] = parse_eas_item_ref(message.provider_message_id, std::nullopt);
  const bool read = has_flag(flags, dom::MessageFlag::read);
  // Starring carries no read state: sending "unread" here would mark the message unread.
  if (!read && has_flag(flags, dom::MessageFlag::starred)) return;
  std::string key = collection_sync_key(collection).value_or("0");
  std::string answer = eas_post("Sync", wbxml::encode_sync_change_read(collection, key, server_id, read));
  if (!wbxml::sync_command_succeeded(answer)) throw ProviderError::server_rejected("EAS flag update failed");
  if (auto k = wbxml::extract_tag_text(answer, "SyncKey")) store_collection_sync_key(collection, *k);
}

void EasMailOps::delete_message(const dom::MessageId& message) const {
  auto [collection, server_id] = parse_eas_item_ref(message.provider_message_id, std::nullopt);
  std::string key = collection_sync_key(collection).value_or("0");
  std::string answer = eas_post("Sync", wbxml::encode_sync_delete(collection, key, server_id));
  if (!wbxml::sync_command_succeeded(answer)) throw ProviderError::server_rejected("EAS delete failed");
  if (auto k = wbxml::extract_tag_text(answer, "SyncKey")) store_collection_sync_key(collection, *k);
}

// ---- the provider ----

dom::Message EasMailProvider::fetch_message(const dom::MessageId& message) const {
  return ops_.fetch_message(message);
}

dom::Message EasMailProvider::send_message(const dom::MessageDraft& draft) const { return ops_.send_message(draft); }

dom::Message EasMailProvider::save_draft(const dom::MessageDraft&) const {
  throw ProviderError::capability_mismatch("ActiveSync drafts not implemented yet");
}

void EasMailProvider::move_message(const dom::MessageId& message, const dom::MailboxId& target) const {
  ops_.move_message(message, target);
}

void EasMailProvider::update_flags(const dom::MessageId& message, const std::vector<dom::MessageFlag>& flags) const {
  ops_.update_flags(message, flags);
}

void EasMailProvider::delete_message(const dom::MessageId& message) const { ops_.delete_message(message); }

}  // namespace tovrin_providers_eas
