// Which account kinds get calendars, automatic replies and contacts, with the providers the
// registry builds for each kind and with none built; the kind passed to the calendar lookup is
// not consulted, and a rebuild without the account answers no; meeting answers without a calendar.
#include <gtest/gtest.h>

#include <functional>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_services/provider_commands.hpp"

using namespace tovrin_app;

namespace {

Account accountOf(ProviderType type) {
  Account a;
  a.id = AccountID(*Uuid::parse("00000001-0000-4000-8000-000000000001"));
  a.providerType = type;
  return a;
}

// The providers the registry holds for an account of this kind (sessions are never called).
AccountProviderSet builtFor(const Account& a) {
  AccountProviderSet set;
  const auto kinds = providerKinds(a.providerType);
  if (kinds.calendar) set.calendar[a.id] = std::make_shared<CoreCalendarProvider>(a.id, nullptr);
  if (kinds.contact) set.contact[a.id] = std::make_shared<CoreContactProvider>(a.id, nullptr);
  if (kinds.outOfOffice) set.outOfOffice[a.id] = std::make_shared<CoreOutOfOfficeProvider>(a.id, nullptr);
  return set;
}

}  // namespace

TEST(ProviderCommands, AvailabilityByKindOfAccount) {
  struct Row {
    ProviderType type;
    // calendar, out of office, decline meetings, separate messages, contacts
    const char* expected;
  } rows[] = {
      {ProviderType::microsoftGraph, "TTTTT"},
      {ProviderType::gmail, "TTTFT"},
      {ProviderType::imapSmtp, "FFFFF"},
      // The core answers automatic replies over EWS, so Exchange accounts get that provider too.
      {ProviderType::exchangeEws, "TTTFF"},
  };
  for (const auto& row : rows) {
    const auto account = accountOf(row.type);
    for (bool built : {true, false}) {
      AccountProviderRegistry registry;
      if (built) registry.replaceContent(builtFor(account));
      const CalendarCommandService calendars(registry);
      QThreadPool pool;
      const OutOfOfficeCommandService replies(registry, pool);
      const ContactCommandService contacts(registry);
      std::string got;
      for (bool b : {calendars.calendarProvider(account.id, ProviderType::imapSmtp) != nullptr,
                     replies.supportsOutOfOffice(account), replies.supportsDeclineMeetingsDuringOutOfOffice(account),
                     replies.supportsSeparateInternalExternalMessages(account), contacts.hasContactProvider(account.id)})
        got += b ? 'T' : 'F';
      EXPECT_EQ(got, built ? row.expected : "FFFFF") << static_cast<int>(row.type) << (built ? " built" : " none");
    }
  }
}

// A meeting answer for an account without a calendar is refused with the command's own words.
TEST(ProviderCommands, MeetingAnswersWithoutACalendarAreRefused) {
  CalendarEvent event;
  const auto refusal = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const ProviderError& e) {
      return e.errorCase() == ProviderError::Case::capabilityMismatch ? e.userFacingDescription() : std::string();
    }
    return std::string("no refusal");
  };
  EXPECT_EQ(refusal([&] {
              CalendarCommandService::respondToMeetingInvitation(nullptr, "me@example.test", event,
                                                                 MeetingInvitationReplyKind::accept, std::nullopt);
            }),
            "Meeting responses are not supported for this calendar account.");
  EXPECT_EQ(refusal([&] {
              CalendarCommandService::declineInvitationProposingNewTime(nullptr, "me@example.test", event, Instant{},
                                                                        Instant{} + std::chrono::hours(1), "later");
            }),
            "Decline with proposed new time is not supported for this calendar account.");
}
