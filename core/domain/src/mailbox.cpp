/*
 * Judges by role, and for custom mailboxes by provider id, whether a mailbox can be emptied on the
 * server and whether the user may change it as a folder.
 */
#include "tovrin_domain/mailbox.hpp"

#include <array>

#include "tovrin_domain/text.hpp"

namespace tovrin_domain {
namespace {

constexpr std::array<std::string_view, 15> kGmailSystemLabels{
    "INBOX",     "SENT",   "DRAFT", "DRAFTS",           "TRASH",           "SPAM",
    "STARRED",   "IMPORTANT", "UNREAD", "CHAT",         "CATEGORY_PERSONAL", "CATEGORY_SOCIAL",
    "CATEGORY_PROMOTIONS", "CATEGORY_UPDATES", "CATEGORY_FORUMS"};

}  // namespace

bool Mailbox::supports_server_empty() const {
  switch (role) {
    case MailboxRole::sent:
    case MailboxRole::drafts:
    case MailboxRole::trash:
    case MailboxRole::spam:
    case MailboxRole::outbox:
      return true;
    case MailboxRole::inbox:
    case MailboxRole::archive:
      return false;
    case MailboxRole::custom:
      return is_user_mutable_folder();
  }
  return false;
}

bool Mailbox::is_user_mutable_folder() const {
  // A built-in role settles the answer before the id is looked at; the checks below only sort out
  // custom mailboxes.
  if (role != MailboxRole::custom) return false;
  if (provider_mailbox_id == "local-outbox") return false;
  if (std::string_view(provider_mailbox_id).starts_with("ewsdf:")) return false;
  if (is_gmail_system_label_id(provider_mailbox_id)) return false;
  return true;
}

bool Mailbox::is_gmail_system_label_id(std::string_view provider_mailbox_id) {
  if (provider_mailbox_id.empty()) return false;
  // Labels match in any ASCII case, so "Inbox" counts as INBOX.
  const std::string upper = ascii_upper(provider_mailbox_id);
  for (auto label : kGmailSystemLabels)
    if (upper == label) return true;
  // Catches category labels that the table does not list: "category_x" becomes "CATEGORY_X" and
  // matches.
  return std::string_view(upper).starts_with("CATEGORY_");
}

}  // namespace tovrin_domain
