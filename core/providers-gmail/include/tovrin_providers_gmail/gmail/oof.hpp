#pragma once
// The Gmail vacation responder, read and written together with the managed calendar event.
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_domain/out_of_office.hpp"
#include "tovrin_providers_gmail/gmail/calendar_oof.hpp"
#include "tovrin_providers_gmail/gmail/ops.hpp"

namespace tovrin_providers_gmail::gmail::oof {

// Milliseconds since 1970 as signed decimal text (one optional sign); nothing when the text is
// not such a number or the instant is outside the timestamp range.
std::optional<tovrin_domain::Timestamp> parse_epoch_millis(std::string_view text);

// The settings of a vacation answer; ProviderError::ParseFailed with the reader's text.
tovrin_domain::OutOfOfficeSettings decode_vacation(std::string_view body);
// The vacation update body.
std::string encode_vacation(const tovrin_domain::OutOfOfficeSettings& settings);
// Takes the calendar's meeting-declining state into the settings.
void merge_calendar_state(tovrin_domain::OutOfOfficeSettings& settings, calendar_oof::CalendarOutOfOfficeState state);

// The Gmail vacation URL (GET and PUT).
std::string vacation_url();

class GmailOutOfOfficeOps : public GoogleOps {
public:
  explicit GmailOutOfOfficeOps(tovrin_providers_common::ProviderContext context);

  const calendar_oof::GmailCalendarOutOfOfficeOps& calendar() const noexcept { return calendar_; }

  tovrin_domain::OutOfOfficeSettings fetch_vacation_settings() const;
  void apply_vacation_settings(const tovrin_domain::OutOfOfficeSettings& settings) const;
  // The vacation settings with the managed event's declining state; a calendar that cannot be
  // read leaves declining off.
  tovrin_domain::OutOfOfficeSettings fetch_out_of_office() const;
  // The vacation update, then the managed event; the first failure ends it, nothing is undone.
  void apply_out_of_office(const tovrin_domain::OutOfOfficeSettings& settings) const;

private:
  calendar_oof::GmailCalendarOutOfOfficeOps calendar_;
};

}  // namespace tovrin_providers_gmail::gmail::oof
