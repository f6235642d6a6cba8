/*
 * Checks which folders a user may change and which can be emptied on the server, both worked out
 * from a mailbox's role and provider id. A table feeds one parameterised test, and a separate test
 * covers the Gmail label check by itself.
 */
#include "tovrin_domain/mailbox.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovrin_domain {
namespace {

Mailbox mailbox(MailboxRole role, std::string provider_id) {
  Mailbox m;
  m.role = role;
  m.provider_mailbox_id = std::move(provider_id);
  return m;
}

struct FolderCase {
  MailboxRole role;
  std::string id;
  bool user_mutable;
  bool server_empty;
};

class FolderRules : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderRules, DecidesWhatTheUserMayChange) {
  const auto& c = GetParam();
  const Mailbox m = mailbox(c.role, c.id);
  EXPECT_EQ(m.is_user_mutable_folder(), c.user_mutable);
  EXPECT_EQ(m.supports_server_empty(), c.server_empty);
}

// For custom folders the id decides: the local outbox, the ewsdf: prefix and Gmail system labels
// block both actions. The first two match by exact case, so Local-Outbox is allowed, while labels
// ignore case. The other roles listed here cannot be changed, and inbox and archive cannot be
// emptied either, even with an ordinary id such as Projects.
INSTANTIATE_TEST_SUITE_P(
    Table, FolderRules,
    ::testing::Values(FolderCase{MailboxRole::custom, "Projects", true, true},
                      FolderCase{MailboxRole::custom, "", true, true},
                      FolderCase{MailboxRole::custom, "local-outbox", false, false},
                      FolderCase{MailboxRole::custom, "Local-Outbox", true, true},
                      FolderCase{MailboxRole::custom, "ewsdf:inbox", false, false},
                      FolderCase{MailboxRole::custom, "EWSDF:inbox", true, true},
                      FolderCase{MailboxRole::custom, "Starred", false, false},
                      FolderCase{MailboxRole::custom, "category_custom", false, false},
                      FolderCase{MailboxRole::outbox, "x", false, true},
                      FolderCase{MailboxRole::trash, "Trash", false, true},
                      FolderCase{MailboxRole::sent, "Sent", false, true},
                      FolderCase{MailboxRole::drafts, "d", false, true},
                      FolderCase{MailboxRole::spam, "s", false, true},
                      FolderCase{MailboxRole::inbox, "Projects", false, false},
                      FolderCase{MailboxRole::archive, "Projects", false, false}));

TEST(Mailbox, GmailSystemLabels) {
  for (const char* id : {"inbox", "INBOX", "Starred", "category_social", "CATEGORY_", "category_whatever", "draft",
                         "Chat", "unread"})
    EXPECT_TRUE(Mailbox::is_gmail_system_label_id(id)) << id;
  // The category prefix needs its underscore, so CATEGORYX fails where CATEGORY_ passes, and ids
  // are not trimmed first.
  for (const char* id : {"", "CATEGORY", " INBOX", "INBOX ", "Label_1", "CATEGORYX", "INBOXES"})
    EXPECT_FALSE(Mailbox::is_gmail_system_label_id(id)) << id;
}

}  // namespace
}  // namespace tovrin_domain
