#pragma once
// Lanes for the to-do bar's day timeline: events that overlap in time get different lanes of
// their cluster (events chained by overlaps), so no block covers another. Pure; no state.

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

}  // namespace tovrin_app::MailBarEventGeometry
