/*
 * Sweeps the events once in start order to give out lanes, then turns a lane and a time range into
 * a rectangle on the strip. A cluster's lane count is known only when the cluster ends, so it is
 * written back to its members then. The two functions share no state; the caller carries lane and
 * totalLanes from one to the other.
 */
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
  // 9:00-10:00, 9:30-11:00 and 10:00-10:30 get lanes 0, 1 and 0 with two lanes in all; 11:00-12:00
  // starts a new cluster.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto& e = out[i].event;
    // A cluster goes on while something in it ends strictly after the new start.
    if (clusterEnd && !(*clusterEnd > e.start)) {
      // Must run before laneEnds is cleared, since its size is the count written.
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
    // A later start may end sooner, so the latest end is kept.
    clusterEnd = clusterEnd ? std::max(*clusterEnd, e.end) : e.end;
  }
  // No later event closes the last cluster.
  closeCluster(out.size());
  return out;
}

std::optional<BlockPlacement> timedBlockPlacement(Instant start, Instant end, Instant windowStart, Instant windowEnd,
                                                  double totalWidth, double trackHeight, int lane, int totalLanes) {
  const auto seconds = [](Instant from, Instant to) { return std::chrono::duration<double>(to - from).count(); };
  const double length = seconds(windowStart, windowEnd);
  if (!(length > 0)) return std::nullopt;
  const Instant from = std::max(windowStart, start);
  const Instant to = std::min(windowEnd, end);
  if (!(from < to)) return std::nullopt;
  BlockPlacement p;
  // On a 240-wide, 24-hour strip, 23:30-24:00 starts at 235 and gets the 5 left, not 26.
  p.x = std::max(0.0, std::min(totalWidth * seconds(windowStart, from) / length, totalWidth - 2));
  // At least 26 wide, cut back to the room left, never thinner than 4.
  p.width = std::max(4.0, std::min(std::max(totalWidth * seconds(from, to) / length, 26.0), totalWidth - p.x));
  const int lanes = std::max(totalLanes, 1);
  const double laneHeight = (trackHeight - 2 - kOutlineBottomInset) / lanes;
  p.y = 14 + lane * (laneHeight + 1);
  p.height = std::max(laneHeight - 1, 14.0);
  p.titleLines = lanes >= 3 ? 1 : 2;
  return p;
}

}  // namespace tovrin_app::MailBarEventGeometry
