#pragma once
// The shown events bucketed by local date, built once when the events change so a grid cell
// reads its day instead of filtering and sorting the whole list. An event is in every day it
// overlaps (the day's end excluded), each day's events ordered by start, stably in list order.
// Events longer than a year are kept apart and merged in when a day is read, so one event
// reaching far into the future cannot fill the index. Plain value; no Qt objects, no model.

#include <QDate>
#include <QTimeZone>

#include <map>
#include <unordered_map>
#include <vector>

#include "tovrin_app/calendar.hpp"

namespace tovrin_app {

class CalendarDayIndex {
 public:
  static constexpr int kMaxBucketedDays = 366;

  void rebuild(std::vector<CalendarEvent> events, const QTimeZone& zone);
  const std::vector<CalendarEvent>& events() const { return events_; }
  const QTimeZone& zone() const { return zone_; }
  // Positions in events() of the day's events, earliest start first.
  std::vector<int> eventsOn(const QDate& day) const;

  // What a month cell shows: its first events and how many more there are.
  struct Cell {
    std::vector<int> first;
    int overflow = 0;
  };
  Cell cell(const QDate& day, int shown = 3) const;

 private:
  // Local dates of instants, remembering each day's bounds so a run of events on one day costs
  // one time-zone conversion.
  QDate dateOf(Instant at);
  Instant startOf(const QDate& day);

  std::vector<CalendarEvent> events_;
  std::vector<Instant> starts_;  // each event's shown start, by list position
  QTimeZone zone_;
  std::unordered_map<qint64, std::vector<int>> buckets_;  // by Julian day
  std::vector<int> longEvents_;
  std::map<Instant, QDate> dayStarts_;
};

}  // namespace tovrin_app
