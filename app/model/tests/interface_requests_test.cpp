// The interface request records: anchors, identities and the folder a delete request names.
#include "tovrin_app_model/interface_requests.hpp"

#include <gtest/gtest.h>

using namespace tovrin_app;

namespace {

// The hex digits are lower case here but upper case in the request id expected further down, so
// that test also covers how the account is written into the id.
const AccountID kAccount(*Uuid::parse("0000000a-0000-4000-8000-00000000000a"));

Message message(const std::string& id, const std::string& subject) {
  Message m(kAccount, id);
  m.subject = subject;
  return m;
}

// The end is counted from the whole second and ignores startNanos: with 500'000'000 nanoseconds
// the event lasts 899.5 seconds instead of 900.
CalendarEvent event(const std::string& providerId, std::int64_t startSeconds, std::int64_t startNanos = 0) {
  return CalendarEvent(std::nullopt, kAccount, "cal", providerId, "Standup",
                       instantFromUnixSeconds(startSeconds, startNanos), instantFromUnixSeconds(startSeconds + 900));
}

}  // namespace

TEST(ComposeDraftKind, ReplacingTheAnchorKeepsTheKind) {
  const auto a = message("a", "A");
  const auto b = message("b", "B");
  const auto replaced = ComposeDraftKind::reply(a).replacingAnchor(b);
  EXPECT_EQ(replaced.kind(), ComposeDraftKind::Case::reply);
  EXPECT_EQ(replaced.anchor(), b);
  EXPECT_EQ(ComposeDraftKind::newMessage().replacingAnchor(b), ComposeDraftKind::newMessage());
  EXPECT_FALSE(ComposeDraftKind::newMessage().replacingAnchor(b).anchor());
}

TEST(ComposeDraftKind, Equality) {
  const auto a = message("a", "A");
  EXPECT_EQ(ComposeDraftKind::reply(a), ComposeDraftKind::reply(Message(a)));
  EXPECT_NE(ComposeDraftKind::reply(a), ComposeDraftKind::replyAll(a));
  EXPECT_NE(ComposeDraftKind::reply(a), ComposeDraftKind::forward(a));
  // Both anchors have the id "a" and differ in subject alone, so comparing ids would not be
  // enough.
  EXPECT_NE(ComposeDraftKind::reply(a), ComposeDraftKind::reply(message("a", "changed")));
  EXPECT_EQ(ComposeDraftKind::newMessage(), ComposeDraftKind::newMessage());
}

TEST(DeleteFolderConfirmationRequest, TheFolderToDeleteIsTrimmedAndEmpty) {
  const DeleteFolderConfirmationRequest request{kAccount, " Projects\n", "Projects", MailboxRole::custom,
                                                "Delete \"Projects\" and its 12 messages?", {}};
  const Mailbox folder = request.mailboxForDelete();
  EXPECT_EQ(folder.providerMailboxId, "Projects");
  EXPECT_EQ(folder.id, MailboxID(kAccount, "Projects"));
  EXPECT_EQ(folder.id.providerMailboxId, "Projects");
  EXPECT_EQ(folder.name, "Projects");
  EXPECT_EQ(folder.role, MailboxRole::custom);
  EXPECT_FALSE(folder.parentMailboxId);
  EXPECT_EQ(folder.unreadCount, 0);
  EXPECT_EQ(folder.totalCount, 0);
  // The id keeps the space and newline that mailboxForDelete trims. A hex escape takes in every
  // hex digit that follows it, and here the space ends it; a name starting with A would need the
  // literal split after the escape.
  EXPECT_EQ(request.id(), "0000000A-0000-4000-8000-00000000000A\x1e Projects\n");
}

TEST(DeleteFolderConfirmationRequest, TheMessageTextTakesPartInEqualityNotInTheId) {
  const DeleteFolderConfirmationRequest a{kAccount, "P", "P", MailboxRole::custom, "one", {}};
  auto b = a;
  b.confirmationMessage = "two";
  EXPECT_EQ(a.id(), b.id());
  EXPECT_NE(a, b);
  // Unequal values may share a hash in principle, so this relies on these two texts not colliding.
  EXPECT_NE(hashValue(a), hashValue(b));
  EXPECT_EQ(hashValue(a), hashValue(DeleteFolderConfirmationRequest(a)));
}

TEST(CalendarEventEditorDraft, IdsAndEquality) {
  // The id is the provider id, a bar and the start in seconds with its fraction: 500'000'000
  // nanoseconds give .5, and a whole second still ends in .0.
  const std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> starts{
      {1740819600, 0, "ev-1|1740819600.0"},
      {1740819600, 500'000'000, "ev-1|1740819600.5"},
      {0, 0, "ev-1|0.0"},
  };
  for (const auto& [seconds, nanos, expected] : starts)
    EXPECT_EQ(CalendarEventEditorDraft{event("ev-1", seconds, nanos)}.id(), expected);

  const CalendarEventEditorDraft before{event("ev-1", 1740819600)};
  auto renamed = before;
  renamed.event.title = "Retro";
  EXPECT_EQ(before.id(), renamed.id());
  EXPECT_NE(before, renamed);
}
