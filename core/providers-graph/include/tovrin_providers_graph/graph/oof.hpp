#pragma once
// Graph automatic-reply settings (mailbox settings on the beta root): wire records, their
// mapping to the core's out-of-office settings and the operations object.
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_domain/out_of_office.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_providers_graph/graph/ops.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_graph::graph::oof {

struct DateTimeZoneDto {
  std::optional<std::string> date_time;
  std::optional<std::string> time_zone;
};

struct AutomaticRepliesDto {
  std::optional<std::string> status;
  std::optional<std::string> external_audience;
  std::optional<std::string> internal_reply_message;
  std::optional<std::string> external_reply_message;
  std::optional<DateTimeZoneDto> scheduled_start_date_time;
  std::optional<DateTimeZoneDto> scheduled_end_date_time;
  std::optional<bool> decline_meeting_requests;
  std::optional<std::string> decline_meeting_request_message;
};

struct MailboxSettingsDto {
  std::optional<AutomaticRepliesDto> automatic_replies_setting;
};

void read(tovrin_wire::Reader& r, DateTimeZoneDto& v);
void read(tovrin_wire::Reader& r, AutomaticRepliesDto& v);
void read(tovrin_wire::Reader& r, MailboxSettingsDto& v);

// The settings of a mailboxSettings reply body; ParseFailed when it does not read.
tovrin_domain::OutOfOfficeSettings decode_settings(std::string_view body);
// The PATCH body for the settings.
std::string encode_settings(const tovrin_domain::OutOfOfficeSettings& settings);
// "%Y-%m-%dT%H:%M:%SZ" in UTC, fraction dropped.
std::string format_graph_datetime(tovrin_domain::Timestamp value);

class GraphOutOfOfficeOps : public GraphOps {
public:
  explicit GraphOutOfOfficeOps(tovrin_providers_common::ProviderContext context);

  tovrin_domain::OutOfOfficeSettings fetch_out_of_office() const;
  void apply_out_of_office(const tovrin_domain::OutOfOfficeSettings& settings) const;
};

}  // namespace tovrin_providers_graph::graph::oof
