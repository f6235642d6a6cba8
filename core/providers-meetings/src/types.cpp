/*
 * Turns meeting results into JSON and instants into the time text that the request bodies carry.
 * Each to_json runs its write overload on a fresh Writer, with members in ascending key order.
 */
#include "tovrin_providers_meetings/types.hpp"

#include <chrono>
#include <cstdio>

#include "tovrin_wire/writer.hpp"

namespace tovrin_providers_meetings {

void write(tovrin_wire::Writer& w, const TeamsMeetingResponse& v) {
  auto o = w.object();
  o.key("id");
  w.string(v.id);
  o.key("joinUrl");
  w.string(v.join_url);
  o.key("subject");
  w.string(v.subject);
  o.end();
}

std::string TeamsMeetingResponse::to_json() const {
  tovrin_wire::Writer w;
  write(w, *this);
  return w.str();
}

void write(tovrin_wire::Writer& w, const ZoomMeetingResponse& v) {
  auto o = w.object();
  o.key("id");
  w.integer(v.id);
  o.key("joinUrl");
  w.string(v.join_url);
  o.key("password");
  // The password key is written even when there is none, with null as its value.
  if (v.password) {
    w.string(*v.password);
  } else {
    w.null();
  }
  o.key("topic");
  w.string(v.topic);
  o.end();
}

std::string ZoomMeetingResponse::to_json() const {
  tovrin_wire::Writer w;
  write(w, *this);
  return w.str();
}

std::string format_meeting_time(tovrin_domain::Timestamp t) {
  // Rounds down, not toward zero, so the time of day is never negative: one second before 1970
  // gives day 1969-12-31 and 86399 seconds, printed as 23:59:59.
  auto day_point = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd(day_point);
  auto in_day = t - day_point;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(in_day);
  long long nanos = (in_day - secs).count();
  long long s = secs.count();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), s / 3600, s / 60 % 60, s % 60);
  std::string out = buf;
  // Uses the shortest of 3, 6 or 9 digits that loses nothing: 250000000 ns gives .250, 1000 ns
  // gives .000001, and a whole second gets no fraction.
  if (nanos != 0) {
    if (nanos % 1000000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03lld", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      std::snprintf(buf, sizeof buf, ".%06lld", nanos / 1000);
    } else {
      std::snprintf(buf, sizeof buf, ".%09lld", nanos);
    }
    out += buf;
  }
  out += "+00:00";
  return out;
}

}  // namespace tovrin_providers_meetings
