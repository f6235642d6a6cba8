// Lane assignment of the to-do bar's day timeline, as a table of days.
#include "tovrin_app_ui_todo/mail_bar_geometry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tovrin_app;

namespace {

// "HH:MM" on one fixed day.
Instant at(const std::string& hm) {
  const int minutes = std::stoi(hm.substr(0, 2)) * 60 + std::stoi(hm.substr(3, 2));
  return instantFromUnixSeconds(1'773'000'000 + minutes * 60);
}

CalendarEvent event(const std::string& name, const std::string& from, const std::string& to) {
  const AccountID account(*Uuid::parse("00000001-0000-4000-8000-000000000001"));
  return CalendarEvent(std::nullopt, account, "cal", name, name, at(from), at(to));
}

struct Case {
  const char* name;
  std::vector<CalendarEvent> input;
  std::string expected;  // "title lane/total" per result entry, in result order
};

std::string render(const std::vector<MailBarEventGeometry::LaneAssignment>& out) {
  std::string s;
  for (const auto& a : out) {
    if (!s.empty()) s += ' ';
    s += a.event.title + std::to_string(a.lane) + "/" + std::to_string(a.totalLanes);
  }
  return s;
}

}  // namespace

TEST(MailBarEventGeometry, AssignsLanesPerCluster) {
  const std::vector<Case> cases{
      {"empty", {}, ""},
      {"one", {event("A", "09:00", "10:00")}, "A0/1"},
      {"back to back", {event("A", "09:00", "10:00"), event("B", "10:00", "11:00")}, "A0/1 B0/1"},
      {"freed lane reused",
       {event("A", "09:00", "11:00"), event("B", "10:00", "12:00"), event("C", "11:00", "12:00")},
       "A0/2 B1/2 C0/2"},
      {"chain",
       {event("A", "09:00", "10:00"), event("B", "09:30", "10:30"), event("C", "10:15", "11:00"),
        event("D", "10:45", "11:30")},
       "A0/2 B1/2 C0/2 D1/2"},
      {"separate clusters",
       {event("A", "09:00", "10:00"), event("B", "13:00", "14:00"), event("C", "13:30", "14:30")},
       "A0/1 B0/2 C1/2"},
      {"four at once",
       {event("A", "09:00", "12:00"), event("B", "09:00", "09:30"), event("C", "09:00", "09:30"),
        event("D", "09:00", "09:30")},
       "A0/4 B1/4 C2/4 D3/4"},
      {"equal starts keep input order", {event("A", "09:00", "10:00"), event("B", "09:00", "09:30")}, "A0/2 B1/2"},
      {"equal starts reversed", {event("B", "09:00", "09:30"), event("A", "09:00", "10:00")}, "B0/2 A1/2"},
      {"zero length inside", {event("A", "09:00", "10:00"), event("Z", "09:30", "09:30")}, "A0/2 Z1/2"},
      {"zero length first", {event("Z", "09:00", "09:00"), event("A", "09:00", "10:00")}, "Z0/1 A0/1"},
      {"zero length after", {event("A", "09:00", "10:00"), event("Z", "09:00", "09:00")}, "A0/2 Z1/2"},
      {"sorted by start", {event("C", "13:00", "14:00"), event("A", "09:00", "10:00")}, "A0/1 C0/1"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(MailBarEventGeometry::assignLanes(c.input)), c.expected) << c.name;
}
