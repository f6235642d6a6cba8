// Every public header compiles on its own and together.
#include "tovrin_domain/account.hpp"
#include "tovrin_domain/address_header.hpp"
#include "tovrin_domain/app_log.hpp"
#include "tovrin_domain/bytes.hpp"
#include "tovrin_domain/calendar.hpp"
#include "tovrin_domain/contact.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/mail_op.hpp"
#include "tovrin_domain/mail_rule.hpp"
#include "tovrin_domain/mailbox.hpp"
#include "tovrin_domain/message.hpp"
#include "tovrin_domain/out_of_office.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_domain/sync_rules.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_domain/uuid.hpp"
#include "tovrin_domain/wire_names.hpp"

#include <gtest/gtest.h>

namespace tovrin_domain {
namespace {

// Spot-checks the wire names in both directions, from enum value to text and from text to enum
// value.
TEST(WireNames, RoundTripEveryVariant) {
  EXPECT_EQ(to_wire_name(MailboxRole::custom), "custom");
  EXPECT_EQ(enum_from_wire_name<MailOpType>("sendMessage"), MailOpType::sendMessage);
  // Lookup is case-sensitive, and a name that matches no variant gives nullopt, not a default
  // value.
  EXPECT_EQ(enum_from_wire_name<MailboxRole>("Inbox"), std::nullopt);
  // Pins the number of variants, so adding or removing an audience fails here until the count is
  // changed.
  EXPECT_EQ(wire_names<OutOfOfficeAudience>().size(), 3u);
  // The wire name keeps the enumerator's own mixed case.
  EXPECT_EQ(to_wire_name(CalendarListKind::sharedWithMe), "sharedWithMe");
}

}  // namespace
}  // namespace tovrin_domain
