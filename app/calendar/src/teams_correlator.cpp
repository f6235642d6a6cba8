#include "tovrin_app_calendar/teams_correlator.hpp"

#include <re2/re2.h>

#include "tovrin_app/text.hpp"
#include "tovrin_app_calendar/calendar_mail.hpp"

namespace tovrin_app::TeamsMeetingMailCorrelator {

namespace {

const std::vector<std::string>& patterns() {
  static const std::vector<std::string> list = [] {
    const std::string host = RE2::QuoteMeta(kTeamsLinkHost);
    return std::vector<std::string>{
        "(?i)(?:https?://)?" + host + R"(/l/meetup-join/19%3[Aa]meeting_([A-Za-z0-9_-]+)%40thread\.v2)",
        R"((?i)meetup-join/19%3[Aa]meeting_([A-Za-z0-9_-]+)%40thread\.v2)",
        R"((?i)thread[Ii][Dd]=19_meeting_([A-Za-z0-9_-]+)@thread\.v2)",
        "(?i)(?:https?://)?" + host + R"(/[^\s"'<>]*19%3[Aa]meeting_([A-Za-z0-9_-]+)%40thread\.v2)",
        R"((?i)19_meeting_([A-Za-z0-9_-]+)@thread\.v2)",
    };
  }();
  return list;
}

}  // namespace

std::vector<std::string> CorrelationId::matchNeedlesLowercased() const {
  const auto t = text::lowercased(text::trimmed(meetingPayloadToken));
  if (t.empty()) return {};
  return {"19_meeting_" + t + "@thread.v2", "19:meeting_" + t + "@thread.v2", "19%3ameeting_" + t + "%40thread.v2",
          "%3ameeting_" + t + "%40thread.v2"};
}

std::optional<CorrelationId> correlation(std::string_view haystack) {
  for (const auto& pattern : patterns()) {
    RE2 re(pattern, RE2::Quiet);
    if (!re.ok()) continue;
    std::string captured;
    if (!RE2::PartialMatch(haystack, re, &captured)) continue;
    const auto token = std::string(text::trimmed(captured));
    if (!token.empty()) return CorrelationId{token};
  }
  return std::nullopt;
}

std::optional<CorrelationId> correlationScanningMessage(const Message& message) {
  return correlation(MailCalendarExtractor::meetingInviteSignalHaystack(message));
}

}  // namespace tovrin_app::TeamsMeetingMailCorrelator
