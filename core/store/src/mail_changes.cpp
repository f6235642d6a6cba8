// Mail actions' local changes committed together with their queued operations, so the local
// state and what the server is told never drift apart.
#include "common.hpp"
#include "messages_internal.hpp"
#include "tovrin_store/store.hpp"

namespace tovrin_store {

void MailStore::commit_mail_change(const std::vector<MessagePatch>& patches,
                                   const std::vector<tovrin_domain::MessageId>& delete_ids,
                                   const std::vector<tovrin_domain::MailOpRecord>& ops) {
  detail::Tx tx(*db_);
  for (const auto& patch : patches) messages::patch_message_in_database(*this, patch);
  if (!delete_ids.empty()) delete_messages(delete_ids);
  for (const auto& op : ops) enqueue_mail_op(op);
  tx.commit();
}

bool MailStore::commit_message_body(tovrin_domain::Message body) {
  detail::Tx tx(*db_);
  // A large stored source is never read: a fresh one replaces it, and without one the row keeps
  // it as it is.
  const bool fresh_source = body.raw_rfc822 && !body.raw_rfc822->empty();
  auto stored = messages::load_stored_message(*this, body.id, false);
  if (!stored) return false;
  stored->body_plain = std::move(body.body_plain);
  stored->body_html = std::move(body.body_html);
  // A body read without its source or attachments' data (as the reader reads large messages)
  // leaves the stored ones as they are.
  if (fresh_source) stored->raw_rfc822 = std::move(body.raw_rfc822);
  auto attachments = std::move(body.attachments);
  for (std::size_t i = 0; i < attachments.size() && i < stored->attachments.size(); ++i) {
    auto& a = attachments[i];
    auto& kept = stored->attachments[i];
    if (!a.data_base64 && kept.data_base64 && a.filename == kept.filename && a.part_index == kept.part_index)
      a.data_base64 = std::move(kept.data_base64);
  }
  stored->attachments = std::move(attachments);
  if (body.snippet && !body.snippet->empty()) stored->snippet = std::move(body.snippet);
  stored->store_has_body_payload = stored->store_has_body_payload || body.store_has_body_payload;
  stored->attachment_metadata_confirmed = stored->attachment_metadata_confirmed || body.attachment_metadata_confirmed;
  // The loaded copy is this call's own: its source and bodies are lent to the write, not copied.
  messages::write_message_in_database(*this, *stored, nullptr, false, &*stored);
  tx.commit();
  return true;
}

}  // namespace tovrin_store
