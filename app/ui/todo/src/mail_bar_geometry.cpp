#include "tovrin_app_ui_todo/mail_bar_geometry.hpp"

#include <algorithm>

namespace tovrin_app::MailBarEventGeometry {

std::vector<LaneAssignment> assignLanes(const std::vector<CalendarEvent>& events) {
  std::vector<LaneAssignment> out;
  out.reserve(events.size());
  for (const auto& e : events) out.push_back(LaneAssignment{e, 0, 1});
  std::stable_sort(out.begin(), out.end(),
                   [](const LaneAssignment& a, const LaneAssignment& b) { return a.event.start < b.event.start; });

  std::size_t clusterStart = 0;
  std::vector<Instant> laneEnds;
  std::optional<Instant> clusterEnd;
  auto closeCluster = [&](std::size_t end) {
    for (std::size_t i = clusterStart; i < end; ++i) out[i].totalLanes = static_cast<int>(laneEnds.size());
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto& e = out[i].event;
    // A cluster goes on while something in it ends strictly after the new start.
    if (clusterEnd && !(*clusterEnd > e.start)) {
      closeCluster(i);
      clusterStart = i;
      laneEnds.clear();
      clusterEnd.reset();
    }
    // First fit: the lowest lane whose end is at or before the start.
    auto free = std::find_if(laneEnds.begin(), laneEnds.end(), [&](Instant end) { return end <= e.start; });
    if (free != laneEnds.end()) {
      out[i].lane = static_cast<int>(free - laneEnds.begin());
      *free = e.end;
    } else {
      out[i].lane = static_cast<int>(laneEnds.size());
      laneEnds.push_back(e.end);
    }
    clusterEnd = clusterEnd ? std::max(*clusterEnd, e.end) : e.end;
  }
  closeCluster(out.size());
  return out;
}

}  // namespace tovrin_app::MailBarEventGeometry
