// Label changes on single messages and label-wide bulk operations.
#include <algorithm>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_gmail/gmail/ops.hpp"
#include "tovrin_providers_gmail/gmail_mail_ops.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_providers_gmail {

using tovrin_domain::ProviderError;

namespace {

constexpr std::size_t kBulkPageSize = 500;
constexpr std::size_t kBatchSize = 1000;

void write_strings(tovrin_wire::Writer& w, const std::vector<std::string>& values) {
  auto a = w.array();
  for (const std::string& v : values) {
    a.next();
    w.string(v);
  }
  a.end();
}

std::string label_change_body(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
  tovrin_wire::Writer w;
  auto o = w.object();
  o.key("addLabelIds");
  write_strings(w, add);
  o.key("removeLabelIds");
  write_strings(w, remove);
  o.end();
  return w.take();
}

std::string ids_body(const std::vector<std::string>& ids, const std::optional<std::string>& remove_label) {
  tovrin_wire::Writer w;
  auto o = w.object();
  o.key("ids");
  write_strings(w, ids);
  if (remove_label) {
    o.key("removeLabelIds");
    write_strings(w, {*remove_label});
  }
  o.end();
  return w.take();
}

bool contains(const std::vector<dom::MessageFlag>& flags, dom::MessageFlag f) {
  return std::find(flags.begin(), flags.end(), f) != flags.end();
}

// Labels whose messages are in the bin: emptying them means deleting for good.
bool is_bin_label(std::string_view label) {
  auto role = GmailMailOps::mailbox_role(label, "");
  return role == dom::MailboxRole::trash || role == dom::MailboxRole::spam;
}

}  // namespace

void GmailMailOps::post_in_batches(const std::string& url, const std::vector<std::string>& ids,
                                   const std::optional<std::string>& remove_label) const {
  for (std::size_t i = 0; i < ids.size(); i += kBatchSize) {
    auto first = ids.begin() + static_cast<std::ptrdiff_t>(i);
    auto last = ids.begin() + static_cast<std::ptrdiff_t>(std::min(i + kBatchSize, ids.size()));
    post_json(url, ids_body(std::vector<std::string>(first, last), remove_label));
  }
}

void GmailMailOps::modify_labels(const std::string& provider_message_id, const std::vector<std::string>& add,
                                 const std::vector<std::string>& remove) const {
  std::string url = message_url(provider_message_id) + "/modify";
  post_json(url, label_change_body(add, remove));
}

void GmailMailOps::move_message(const dom::MessageId& message, const dom::MailboxId& target) const {
  const std::string& id = message.provider_message_id;
  std::optional<std::string> source;
  if (!state_.with([&](GmailState& s) {
        auto it = s.message_labels.find(id);
        if (it != s.message_labels.end()) source = it->second;
      })) {
    throw ProviderError::unknown("lock poisoned");
  }
  if (!source) throw ProviderError::capability_mismatch("Unknown source label; sync mailbox first");
  const std::string& label = target.provider_mailbox_id;
  modify_labels(id, {label}, {*source});
  state_.with([&](GmailState& s) { s.message_labels[id] = label; });
}

void GmailMailOps::update_flags(const dom::MessageId& message, const std::vector<dom::MessageFlag>& flags) const {
  std::vector<std::string> add, remove;
  (contains(flags, dom::MessageFlag::read) ? remove : add).push_back("UNREAD");
  (contains(flags, dom::MessageFlag::starred) ? add : remove).push_back("STARRED");
  modify_labels(message.provider_message_id, add, remove);
}

void GmailMailOps::update_user_metadata(const dom::Message& message) const {
  if (message.is_important) {
    modify_labels(message.provider_message_id, {"IMPORTANT"}, {});
  } else {
    modify_labels(message.provider_message_id, {}, {"IMPORTANT"});
  }
}

void GmailMailOps::delete_message(const dom::MessageId& message) const {
  request("DELETE", message_url(message.provider_message_id), std::nullopt);
}

void GmailMailOps::empty_mailbox(const dom::MailboxId& mailbox) const {
  const std::string& label = mailbox.provider_mailbox_id;
  const bool bin = is_bin_label(label);
  std::optional<std::string> page_token;
  for (std::size_t pages = 0;; ++pages) {
    gmail::check_page_count(pages);
    std::string url = gmail_base_url() + "/messages?maxResults=" + std::to_string(kBulkPageSize) +
                      "&labelIds=" + query_value(label);
    if (page_token) url += "&pageToken=" + query_value(*page_token);
    auto page = read_gmail_answer<GmailMessagesListResponse>(get_json(url));
    if (!page.messages || page.messages->empty()) return;

    // A message that is also filed elsewhere (Inbox, another label) only loses this label;
    // only what lives in this mailbox alone, or in the bin, is deleted.
    std::vector<std::string> remove_label, destroy;
    for (const GmailMessageRef& ref : *page.messages) {
      if (bin) {
        destroy.push_back(ref.id);
        continue;
      }
      std::optional<GmailMessageMetadata> minimal;
      try {
        minimal = read_gmail_answer<GmailMessageMetadata>(get_json(message_url(ref.id) + "?format=minimal"));
      } catch (const ProviderError& e) {
        if (!tovrin_providers_common::is_http_status_failure(e, 404)) throw;
      }
      if (!minimal) continue;  // already gone
      bool elsewhere = false;
      for (const std::string& other : minimal->label_ids.value_or(std::vector<std::string>{})) {
        if (other != label && mailbox_role(other, "")) elsewhere = true;
      }
      (elsewhere ? remove_label : destroy).push_back(ref.id);
    }
    post_in_batches(gmail_base_url() + "/messages/batchModify", remove_label, label);
    post_in_batches(gmail_base_url() + "/messages/batchDelete", destroy, std::nullopt);
    if (!page.next_page_token) return;
    page_token = page.next_page_token;
  }
}

void GmailMailOps::mark_all_as_read(const dom::MailboxId& mailbox) const {
  std::optional<std::string> page_token;
  for (std::size_t pages = 0;; ++pages) {
    gmail::check_page_count(pages);
    std::string url = gmail_base_url() + "/messages?maxResults=" + std::to_string(kBulkPageSize) +
                      "&labelIds=" + query_value(mailbox.provider_mailbox_id) + "&q=is:unread";
    if (page_token) url += "&pageToken=" + query_value(*page_token);
    auto page = read_gmail_answer<GmailMessagesListResponse>(get_json(url));
    std::vector<std::string> ids;
    for (const GmailMessageRef& ref : page.messages.value_or(std::vector<GmailMessageRef>{})) ids.push_back(ref.id);
    post_in_batches(gmail_base_url() + "/messages/batchModify", ids, std::string("UNREAD"));
    if (!page.next_page_token) return;
    page_token = page.next_page_token;
  }
}

void GmailMailOps::delete_mailbox(const dom::MailboxId& mailbox) const {
  empty_mailbox(mailbox);
  request("DELETE", gmail_base_url() + "/labels/" + path_segment(mailbox.provider_mailbox_id), std::nullopt);
}

}  // namespace tovrin_providers_gmail
