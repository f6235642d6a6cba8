#pragma once
// Lanes for the to-do bar's day timeline: events that overlap in time get different lanes of
// their cluster (events chained by overlaps), so no block covers another. Pure; no state.

#include <optional>
#include <vector>

#include "tovrin_app/calendar.hpp"

namespace tovrin_app::MailBarEventGeometry {

struct LaneAssignment {
  CalendarEvent event;
  int lane = 0;        // 0 is the top lane of the event's cluster
  int totalLanes = 1;  // lanes the cluster uses; the same for all its events
};

// One entry per event, in start order (equal starts keep their input order). An event that
// starts when another ends does not overlap it.
std::vector<LaneAssignment> assignLanes(const std::vector<CalendarEvent>& events);

// Where a timed block sits in the strip's content (points from its top-left corner), and how
// many title lines it takes; nothing when no part of the event lies in the window.
struct BlockPlacement {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  int titleLines = 2;
};
inline constexpr double kOutlineBottomInset = 3;
std::optional<BlockPlacement> timedBlockPlacement(Instant start, Instant end, Instant windowStart, Instant windowEnd,
                                                  double totalWidth, double trackHeight, int lane, int totalLanes);

}  // namespace tovrin_app::MailBarEventGeometry
