#include "tovrin_app_ui_calendar/calendar_day_index.hpp"

#include <algorithm>
#include <numeric>

#include "tovrin_app_ui_calendar/calendar_layout.hpp"

namespace tovrin_app {

Instant CalendarDayIndex::startOf(const QDate& day) {
  const Instant start = calendar_layout::startOfDay(day, zone_);
  dayStarts_.emplace(start, day);
  return start;
}

QDate CalendarDayIndex::dateOf(Instant at) {
  auto it = dayStarts_.upper_bound(at);
  if (it != dayStarts_.begin()) {
    auto found = std::prev(it);
    // Known only when the next day's start is known too and lies after `at`.
    if (it != dayStarts_.end() && it->second == found->second.addDays(1)) return found->second;
  }
  const QDate day = calendar_layout::dateOf(at, zone_);
  startOf(day);
  startOf(day.addDays(1));
  return day;
}

void CalendarDayIndex::rebuild(std::vector<CalendarEvent> events, const QTimeZone& zone) {
  events_ = std::move(events);
  zone_ = zone;
  buckets_.clear();
  longEvents_.clear();
  dayStarts_.clear();
  std::vector<int> order(events_.size());
  std::iota(order.begin(), order.end(), 0);
  // An all-day event stands on its dates: the zone's midnights of them.
  starts_.clear();
  for (const auto& e : events_) starts_.push_back(e.shownStart(zone_));
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return starts_[a] < starts_[b]; });
  for (int i : order) {
    const auto& e = events_[i];
    if (!(e.end > e.start) && e.end != e.start) continue;
    const Instant start = starts_[i], end = e.shownEnd(zone_);
    const QDate first = dateOf(start);
    QDate last = dateOf(end);
    // An event ending exactly at midnight is not on the day that begins then.
    if (!(end > startOf(last))) last = last.addDays(-1);
    if (!first.isValid() || !last.isValid() || last < first) continue;
    if (first.daysTo(last) >= kMaxBucketedDays) {
      longEvents_.push_back(i);
      continue;
    }
    for (QDate d = first; d <= last; d = d.addDays(1)) buckets_[d.toJulianDay()].push_back(i);
  }
}

std::vector<int> CalendarDayIndex::eventsOn(const QDate& day) const {
  std::vector<int> out;
  if (auto it = buckets_.find(day.toJulianDay()); it != buckets_.end()) out = it->second;
  if (longEvents_.empty()) return out;
  std::vector<int> longOnes;
  for (int i : longEvents_)
    if (calendar_layout::intersectsDay(events_[i], day, zone_)) longOnes.push_back(i);
  if (longOnes.empty()) return out;
  std::vector<int> merged;
  merged.reserve(out.size() + longOnes.size());
  // Both runs are ordered by start, then list position.
  std::merge(out.begin(), out.end(), longOnes.begin(), longOnes.end(), std::back_inserter(merged), [&](int a, int b) {
    if (starts_[a] != starts_[b]) return starts_[a] < starts_[b];
    return a < b;
  });
  return merged;
}

CalendarDayIndex::Cell CalendarDayIndex::cell(const QDate& day, int shown) const {
  Cell c;
  const auto all = eventsOn(day);
  const auto n = std::min<std::size_t>(all.size(), static_cast<std::size_t>(std::max(0, shown)));
  c.first.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
  c.overflow = static_cast<int>(all.size() - n);
  return c;
}

}  // namespace tovrin_app
