// Labels as mailboxes: listing, creating and renaming.
#include <algorithm>

#include "tovrin_domain/text.hpp"
#include "tovrin_providers_gmail/gmail_mail_ops.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_providers_gmail {

using dom::MailboxRole;

std::optional<MailboxRole> GmailMailOps::mailbox_role(std::string_view label_id, std::string_view label_name) {
  std::string id = dom::ascii_upper(label_id);
  if (id == "INBOX") return MailboxRole::inbox;
  if (id == "SENT") return MailboxRole::sent;
  if (id == "DRAFT" || id == "DRAFTS") return MailboxRole::drafts;
  if (id == "TRASH") return MailboxRole::trash;
  if (id == "SPAM") return MailboxRole::spam;
  if (id == "STARRED") return std::nullopt;
  std::string name = dom::ascii_lower(label_name);
  if (name == "inbox") return MailboxRole::inbox;
  if (name.find("sent") != std::string::npos) return MailboxRole::sent;
  if (name.find("draft") != std::string::npos) return MailboxRole::drafts;
  if (name.find("trash") != std::string::npos) return MailboxRole::trash;
  if (name.find("spam") != std::string::npos) return MailboxRole::spam;
  if (label_id.size() >= 6 && label_id.substr(0, 6) == "Label_") return MailboxRole::custom;
  return std::nullopt;
}

namespace {

dom::Mailbox label_mailbox(const dom::AccountId& account_id, const std::string& id, const std::string& name,
                           MailboxRole role, std::int32_t unread, std::int32_t total) {
  dom::Mailbox m;
  m.id = dom::MailboxId::create(account_id, id);
  m.account_id = account_id;
  m.provider_mailbox_id = id;
  m.name = name;
  m.role = role;
  m.unread_count = unread;
  m.total_count = total;
  return m;
}

std::string name_body(const std::string& name) {
  tovrin_wire::Writer w;
  auto o = w.object();
  o.key("name");
  w.string(name);
  o.end();
  return w.take();
}

}  // namespace

std::vector<dom::Mailbox> GmailMailOps::list_mailboxes(const dom::AccountId& account_id) const {
  auto list = read_gmail_answer<GmailLabelsListResponse>(get_json(gmail_base_url() + "/labels"));
  std::vector<std::pair<std::string, dom::Mailbox>> keyed;
  if (list.labels) {
    for (const GmailLabel& label : *list.labels) {
      if (label.type && !label.type->empty() && *label.type != "user" && *label.type != "system") continue;
      auto role = mailbox_role(label.id, label.name);
      if (!role) continue;
      keyed.emplace_back(dom::ascii_lower(label.name),
                         label_mailbox(account_id, label.id, label.name, *role, label.messages_unread.value_or(0),
                                       label.messages_total.value_or(0)));
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<dom::Mailbox> out;
  out.reserve(keyed.size());
  for (auto& [key, mailbox] : keyed) out.push_back(std::move(mailbox));
  return out;
}

dom::Mailbox GmailMailOps::create_mailbox(const dom::AccountId& account_id, const std::string& display_name) const {
  tovrin_wire::Writer w;
  auto o = w.object();
  o.key("labelListVisibility");
  w.string("labelShow");
  o.key("messageListVisibility");
  w.string("show");
  o.key("name");
  w.string(display_name);
  o.end();
  auto created = read_gmail_answer<Label>(post_json_response(gmail_base_url() + "/labels", w.take()));
  return label_mailbox(account_id, created.id, created.name, MailboxRole::custom, 0, 0);
}

void GmailMailOps::rename_mailbox(const dom::MailboxId& mailbox, const std::string& new_display_name) const {
  request("PATCH", gmail_base_url() + "/labels/" + path_segment(mailbox.provider_mailbox_id),
          name_body(new_display_name));
}

}  // namespace tovrin_providers_gmail
