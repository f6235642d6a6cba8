// Mail actions' local changes committed together with their queued operations, so the local
// state and what the server is told never drift apart.
#include <algorithm>

#include "common.hpp"
#include "tovrin_store/store.hpp"

namespace tovrin_store {

using tovrin_domain::MessageFlag;

namespace {

bool has(const std::vector<MessageFlag>& flags, MessageFlag f) {
  return std::find(flags.begin(), flags.end(), f) != flags.end();
}

void apply_flags(tovrin_domain::Message& message, const MailStore::MessagePatch& patch) {
  auto& flags = message.flags;
  for (auto f : patch.set_flags)
    if (!has(flags, f)) flags.push_back(f);
  std::erase_if(flags, [&](MessageFlag f) { return has(patch.clear_flags, f); });
  // The write merges read, starred and draft with the stored copy unless told their state.
  message.sync_read_state = has(flags, MessageFlag::read);
  message.sync_starred_state = has(flags, MessageFlag::starred);
  message.sync_draft_state = has(flags, MessageFlag::draft);
}

}  // namespace

void MailStore::commit_mail_change(const std::vector<MessagePatch>& patches,
                                   const std::vector<tovrin_domain::MessageId>& delete_ids,
                                   const std::vector<tovrin_domain::MailOpRecord>& ops) {
  detail::Tx tx(*db_);
  for (const auto& patch : patches) {
    auto message = load_message(patch.message_id);
    if (!message) throw StoreError::message("message not stored: " + patch.message_id.provider_message_id);
    if (patch.mailbox_ids) message->mailbox_ids = *patch.mailbox_ids;
    apply_flags(*message, patch);
    upsert_message(*message);
  }
  if (!delete_ids.empty()) delete_messages(delete_ids);
  for (const auto& op : ops) enqueue_mail_op(op);
  tx.commit();
}

bool MailStore::commit_message_body(const tovrin_domain::Message& body) {
  detail::Tx tx(*db_);
  auto stored = load_message(body.id);
  if (!stored) return false;
  stored->body_plain = body.body_plain;
  stored->body_html = body.body_html;
  // A body read without its source or attachments' data (as the reader reads large messages)
  // leaves the stored ones as they are.
  if (body.raw_rfc822 && !body.raw_rfc822->empty()) stored->raw_rfc822 = body.raw_rfc822;
  auto attachments = body.attachments;
  for (std::size_t i = 0; i < attachments.size() && i < stored->attachments.size(); ++i) {
    auto& a = attachments[i];
    const auto& kept = stored->attachments[i];
    if (!a.data_base64 && kept.data_base64 && a.filename == kept.filename && a.part_index == kept.part_index)
      a.data_base64 = kept.data_base64;
  }
  stored->attachments = std::move(attachments);
  if (body.snippet && !body.snippet->empty()) stored->snippet = body.snippet;
  stored->store_has_body_payload = stored->store_has_body_payload || body.store_has_body_payload;
  stored->attachment_metadata_confirmed = stored->attachment_metadata_confirmed || body.attachment_metadata_confirmed;
  upsert_message(*stored);
  tx.commit();
  return true;
}

}  // namespace tovrin_store
