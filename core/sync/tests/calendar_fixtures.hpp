/*
 * Builds calendar events and sync results in memory and stands in for a calendar provider, so the
 * sync code can run without a network. A test queues answers per calendar on the fake, runs a
 * sync, then checks the calls the fake logged and, through ids_of, the events that came out. The
 * two result builders differ in whether a removed-id list is set, and that decides how a merge
 * treats events the result leaves out.
 */
#pragma once
// Calendar events, results and fake calendar/contact providers for the calendar and contact tests.
#include <deque>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "sync_fixtures.hpp"
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_sync/calendar_sync.hpp"

namespace tovrin_sync::testing {

using tovrin_domain::CalendarEvent;
using tovrin_domain::CalendarSyncResult;

inline CalendarEvent event(const AccountId& account, const std::string& calendar, const std::string& id,
                           std::int64_t start = 1'800'000'000, const std::string& title = "Meeting") {
  CalendarEvent e;
  e.id = {account, calendar, id};
  e.account_id = account;
  e.calendar_id = calendar;
  e.provider_event_id = id;
  e.title = title;
  e.start = at(start);
  e.end = at(start + 1800);
  e.show_as = "busy";
  return e;
}

// Leaves removed_provider_event_ids unset, which makes the result a full listing: a merge may drop
// events that are absent from it. Passing a token does not change that.
inline CalendarSyncResult full_listing(std::vector<CalendarEvent> events,
                                       std::optional<std::string> token = std::nullopt) {
  CalendarSyncResult r;
  r.events = std::move(events);
  if (token) r.next_sync_token = tovrin_domain::SyncToken{*token};
  return r;
}

// Sets the removed-id list even when it is empty, so delta({}, {}) says that nothing changed,
// while full_listing({}) says that the calendar holds no events.
inline CalendarSyncResult delta(std::vector<CalendarEvent> events, std::vector<std::string> removed,
                                std::optional<std::string> token = std::nullopt) {
  CalendarSyncResult r = full_listing(std::move(events), std::move(token));
  r.removed_provider_event_ids = std::move(removed);
  return r;
}

inline std::vector<std::string> ids_of(const std::vector<CalendarEvent>& events) {
  std::vector<std::string> ids;
  for (const auto& e : events) ids.push_back(e.calendar_id + "/" + e.provider_event_id);
  return ids;
}

class FakeCalendarProvider : public tovrin_providers_common::CalendarProvider {
 public:
  using Answer = std::variant<CalendarSyncResult, ProviderError>;
  std::vector<tovrin_domain::CalendarListEntry> calendars;
  std::optional<ProviderError> list_error;
  mutable std::map<std::string, std::deque<Answer>> answers;  // by calendar id; none: an empty full listing
  mutable std::vector<std::pair<std::string, std::optional<std::string>>> synced;  // calendar, token

  void add_calendar(const std::string& id) {
    tovrin_domain::CalendarListEntry c;
    c.id = id;
    c.display_name = "Calendar " + id;
    calendars.push_back(c);
  }

  std::vector<tovrin_domain::CalendarListEntry> list_calendars(AccountId, const std::string&) const override {
    if (list_error) throw *list_error;
    return calendars;
  }
  CalendarSyncResult sync_calendar(AccountId, const std::string& calendar,
                                   std::optional<tovrin_domain::SyncToken> token) const override {
    // Logged before an answer is chosen, so a call that ends in a throw is counted too.
    synced.emplace_back(calendar, token ? std::optional<std::string>(token->value) : std::nullopt);
    auto& queue = answers[calendar];
    // A calendar whose queue has run out answers with an empty full listing, not an empty delta. A
    // test that syncs twice must queue a second answer if unmarked stored events are to survive.
    if (queue.empty()) return {};
    // Moved out first because pop_front destroys the element.
    auto next = std::move(queue.front());
    queue.pop_front();
    if (auto* e = std::get_if<ProviderError>(&next)) throw *e;
    return std::get<CalendarSyncResult>(std::move(next));
  }
  CalendarEvent create_event(const CalendarEvent&) const override { throw unused(); }
  CalendarEvent update_event(const CalendarEvent&) const override { throw unused(); }
  void delete_event(const CalendarEvent&) const override { throw unused(); }
  void respond_to_meeting_invitation(const CalendarEvent&, const tovrin_domain::MeetingInvitationReply&,
                                     const std::optional<std::string>&) const override {
    throw unused();
  }

 private:
  static ProviderError unused() { return ProviderError::unknown("not used by the sync engine"); }
};

}  // namespace tovrin_sync::testing
