#include "tovrin_ffi/mail_session.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/uuid.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_ffi/known_stores.hpp"
#include "tovrin_ffi/mail_provider.hpp"
#include "tovrin_ffi/runtime.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_sync/body_fetches.hpp"
#include "tovrin_wire/payloads.hpp"
#include "tovrin_wire/records.hpp"

namespace tovrin_ffi {

namespace d = tovrin_domain;
namespace w = tovrin_wire;
using tovrin_domain::ProviderError;

namespace {

d::AccountId read_account_id(std::string_view text) {
  try {
    return d::AccountId::parse(text);
  } catch (const d::UuidError& e) {
    throw MailBridgeError::parse_failed(e.reason());
  }
}

// The provider type is read as a JSON string naming the kind. The text is quoted as a
// proper JSON string, so an escape sequence inside it stays literal text and only the
// four exact names are accepted.
d::ProviderType read_provider_type(std::string_view text) {
  w::Writer quoted;
  quoted.string(text);
  try {
    return w::from_json<d::ProviderType>(quoted.take());
  } catch (const w::JsonError& e) {
    throw MailBridgeError::parse_failed(e.what());
  }
}

// An argument of a typed method; a fault is ParseFailed with the reader's text alone.
template <class T>
T argument(std::string_view json) {
  try {
    return w::from_json<T>(json);
  } catch (const w::JsonError& e) {
    throw MailBridgeError::parse_failed(e.what());
  }
}

template <class T>
std::string result(const T& value) {
  try {
    return w::to_json(value);
  } catch (const w::JsonError& e) {
    throw MailBridgeError::parse_failed(e.what());
  }
}

// Runs one provider operation; its failure is ProviderFailed with the user-facing text.
template <class F>
decltype(auto) provider_call(F&& operation) {
  try {
    return std::forward<F>(operation)();
  } catch (const ProviderError& e) {
    throw MailBridgeError::provider_failed(e.user_facing_description());
  }
}

// Read from its text without its source: the text is there and every attachment is a numbered
// part of the source.
bool reads_without_its_source(const d::Message& m) {
  const bool parts_in_source = m.attachment_metadata_confirmed &&
                               std::all_of(m.attachments.begin(), m.attachments.end(),
                                           [](const d::MessageAttachment& a) { return a.part_index.has_value(); });
  return parts_in_source && ((m.body_html && !m.body_html->empty()) || (m.body_plain && !m.body_plain->empty()));
}

// The fetched message's body written into its stored row; the answer holds the message, without
// its source once stored where it reads without it. Not stored (the caller writes it): a row not
// stored, an answer under another id, or a source without a text the fetch read.
// The answer for a stored message the server refused as too large to hold: marked so, as the
// body runs mark one, and answered as stored with its mark (its headers are all there is to read).
// None where the row is not stored.
// `size` none: the server did not say it, and the message is larger than `held`.
std::optional<std::string> marked_too_large(const d::MessageId& id, std::optional<std::uint64_t> size,
                                            std::uint64_t held, const std::string& store_path) {
  std::optional<d::Message> marked;
  try {
    auto store = tovrin_store::MailStore::open(store_path);
    if (!store.load_message_text(id)) return std::nullopt;
    store.mark_messages_too_large({{id, size.value_or(held + 1), !size}});
    marked = store.load_message_text(id);
  } catch (const tovrin_store::StoreError& e) {
    throw MailBridgeError::provider_failed(std::string("The message could not be stored: ") + e.what());
  }
  if (!marked) return std::nullopt;
  w::Writer out;
  auto o = out.object();
  o.key("stored");
  out.boolean(true);
  o.key("message");
  w::write(out, *marked);
  o.end();
  return out.take();
}

std::string fetch_and_store(const tovrin_providers_common::MailProvider& provider, const d::MessageId& id,
                            const std::string& store_path) {
  d::Message message;
  try {
    message = provider.fetch_message(id);
  } catch (const tovrin_providers_common::TooLargeToHold& e) {
    if (auto answer = marked_too_large(id, e.size(), provider.largest_message_held(), store_path))
      return *answer;
    throw MailBridgeError::provider_failed(e.user_facing_description());
  } catch (const ProviderError& e) {
    throw MailBridgeError::provider_failed(e.user_facing_description());
  }
  const bool has_source = message.raw_rfc822 && !message.raw_rfc822->empty();
  const bool has_text = (message.body_html && !message.body_html->empty()) ||
                        (message.body_plain && !message.body_plain->empty());
  bool stored = false;
  if (message.id == id && has_source && has_text) {
    message.attachment_metadata_confirmed = true;
    message.store_has_body_payload = true;
    try {
      auto store = tovrin_store::MailStore::open(store_path);
      // A row gone (or never stored) is the caller's to write, with the source it was fetched with.
      if (store.load_message_text(id)) {
        // The source moves into the write; the answer keeps the rest.
        auto source = std::exchange(message.raw_rfc822, std::nullopt);
        d::Message body = message;
        body.raw_rfc822 = std::move(source);
        stored = store.commit_message_body(std::move(body));
        if (stored && !reads_without_its_source(message)) {
          if (auto whole = store.load_message(id)) message.raw_rfc822 = std::move(whole->raw_rfc822);
        }
        // An empty source: one is stored.
        if (!message.raw_rfc822) message.raw_rfc822.emplace();
      }
    } catch (const tovrin_store::StoreError& e) {
      throw MailBridgeError::provider_failed(std::string("The message could not be stored: ") + e.what());
    }
  }
  w::Writer out;
  auto o = out.object();
  o.key("stored");
  out.boolean(stored);
  o.key("message");
  w::write(out, message);
  o.end();
  return out.take();
}

}  // namespace

namespace mail_bridge {

std::shared_ptr<const tovrin_providers_common::MailProvider> build_provider(const CoreMailSession& session) {
  try {
    return known_stores::checking_numbering(
        mail_invoke::build_provider(session.account_id(), session.provider_type(), session.secrets()));
  } catch (const mail_invoke::UnsupportedProviderError& e) {
    throw MailBridgeError::unsupported_provider(e.provider());
  } catch (const ProviderError& e) {
    throw MailBridgeError::provider_failed(e.user_facing_description());
  }
}

}  // namespace mail_bridge

CoreMailSession::CoreMailSession(std::string_view account_id, std::string_view provider_type,
                                 std::shared_ptr<tovrin_providers_common::AccountSecretsCallback> secrets)
    : account_id_(read_account_id(account_id)),
      provider_type_(read_provider_type(provider_type)),
      secrets_(std::move(secrets)) {}

std::string CoreMailSession::list_mailboxes_json() const {
  return bridge_util::run_async([&] {
    auto provider = mail_bridge::build_provider(*this);
    auto boxes = provider_call([&] { return provider->list_mailboxes(account_id_); });
    return result(boxes);
  });
}

std::string CoreMailSession::sync_mailbox_json(std::string_view mailbox_id_json,
                                               const std::optional<std::string>& sync_token) const {
  return bridge_util::run_async([&] {
    auto mailbox = argument<d::MailboxId>(mailbox_id_json);
    auto provider = mail_bridge::build_provider(*this);
    std::optional<d::SyncToken> token;
    if (sync_token) token = d::SyncToken{*sync_token};
    auto synced = provider_call([&] { return provider->sync_mailbox(mailbox, token); });
    return result(synced);
  });
}

std::string CoreMailSession::fetch_message_json(std::string_view message_id_json) const {
  return bridge_util::run_async([&] {
    auto id = argument<d::MessageId>(message_id_json);
    auto provider = mail_bridge::build_provider(*this);
    auto message = provider_call([&] { return provider->fetch_message(id); });
    return result(message);
  });
}

std::string CoreMailSession::send_message_json(std::string_view draft_json) const {
  return bridge_util::run_async([&] {
    auto draft = argument<d::MessageDraft>(draft_json);
    auto provider = mail_bridge::build_provider(*this);
    auto sent = provider_call([&] { return provider->send_message(draft); });
    return result(sent);
  });
}

void CoreMailSession::move_message_json(std::string_view message_id_json,
                                        std::string_view target_mailbox_id_json) const {
  bridge_util::run_async([&] {
    auto id = argument<d::MessageId>(message_id_json);
    auto target = argument<d::MailboxId>(target_mailbox_id_json);
    auto provider = mail_bridge::build_provider(*this);
    provider_call([&] { provider->move_message(id, target); });
  });
}

void CoreMailSession::update_flags_json(std::string_view message_id_json, std::string_view flags_json) const {
  bridge_util::run_async([&] {
    auto id = argument<d::MessageId>(message_id_json);
    auto flags = argument<std::vector<d::MessageFlag>>(flags_json);
    auto provider = mail_bridge::build_provider(*this);
    provider_call([&] { provider->update_flags(id, flags); });
  });
}

void CoreMailSession::delete_message_json(std::string_view message_id_json) const {
  bridge_util::run_async([&] {
    auto id = argument<d::MessageId>(message_id_json);
    auto provider = mail_bridge::build_provider(*this);
    provider_call([&] { provider->delete_message(id); });
  });
}

std::string CoreMailSession::invoke_json(std::string_view operation, std::string_view payload_json) const {
  // Ask no server. The first waits while a sync of this process fetches the message's body
  // ("true"), else claims the fetch for the caller ("false"), who releases it with the second.
  if (operation == "awaitOrClaimBodyFetch" || operation == "releaseBodyFetch") {
    const auto id = argument<d::MessageId>(payload_json);
    if (id.account_id != account_id_) throw MailBridgeError::parse_failed("the message is another account's");
    auto& fetches = tovrin_sync::BodyFetchesUnderWay::shared();
    if (operation == "releaseBodyFetch") {
      fetches.release(id);
      return std::string("null");
    }
    return std::string(fetches.wait_or_claim(id) ? "true" : "false");
  }
  // Fetches the message and writes its body into the open store named, in one call: a large
  // message crosses back as its text, never as its source in JSON both ways.
  if (operation == "fetchAndStoreMessage") {
    return bridge_util::run_async([&] {
      const auto p = argument<w::FetchAndStorePayload>(payload_json);
      if (p.message_id.account_id != account_id_) throw MailBridgeError::parse_failed("the message is another account's");
      if (!known_stores::is_open(p.store_path)) throw MailBridgeError::parse_failed("not a store this program has open");
      auto provider = mail_bridge::build_provider(*this);
      return fetch_and_store(*provider, p.message_id, p.store_path);
    });
  }
  return bridge_util::run_async([&] {
    // The provider comes first: a settings fault shows before the operation name is looked at.
    auto provider = mail_bridge::build_provider(*this);
    return provider_call([&] { return mail_invoke::invoke_mail_json(*provider, account_id_, operation, payload_json); });
  });
}

}  // namespace tovrin_ffi
