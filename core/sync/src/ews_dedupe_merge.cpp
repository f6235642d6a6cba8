#include "tovrin_providers_common/ews_item_identity.hpp"
#include "tovrin_sync/ews_dedupe.hpp"

namespace tovrin_sync {

namespace identity = tovrin_providers_common::ews_item_identity;
using tovrin_domain::Message;

namespace {

template <class T>
bool has_content(const std::optional<T>& v) {
  return v && !v->empty();
}

bool has_body(const Message& m) { return has_content(m.body_html) || has_content(m.body_plain) || has_content(m.raw_rfc822); }

template <class T>
void fill_missing(std::optional<T>& into, const std::optional<T>& from) {
  if (!has_content(into) && has_content(from)) into = from;
}

}  // namespace

Message merge_duplicate_group(const std::vector<Message>& group, std::string_view item_id) {
  Message winner = group.front();
  for (std::size_t i = 1; i < group.size(); ++i) winner = identity::prefer_richer_duplicate(winner, group[i]);

  Message merged = winner;
  for (const auto& m : group) {
    fill_missing(merged.body_html, m.body_html);
    fill_missing(merged.body_plain, m.body_plain);
    fill_missing(merged.raw_rfc822, m.raw_rfc822);
    fill_missing(merged.snippet, m.snippet);
    if (merged.attachments.empty() && !m.attachments.empty()) merged.attachments = m.attachments;
    merged.store_has_body_payload =
        merged.store_has_body_payload || m.store_has_body_payload || has_body(merged) || has_body(m);
    auto change_key = identity::change_key_from_sync_version(m.sync_version);
    if (!change_key) change_key = identity::change_key_from_legacy_provider_message_id(m.provider_message_id);
    if (change_key) merged.sync_version = identity::change_key_sync_version(*change_key);
  }
  merged.provider_message_id = identity::stable_provider_message_id(item_id);
  merged.id = tovrin_domain::MessageId{merged.account_id, tovrin_domain::normalize(merged.provider_message_id)};
  return merged;
}

}  // namespace tovrin_sync
