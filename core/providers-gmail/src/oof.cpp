/*
 * Translates between Gmail's vacation responder JSON and the domain's out-of-office settings, and
 * adds the calendar's meeting-declining state. A fetch decodes the responder and then lays the
 * calendar state over it; an apply writes the responder first and the calendar second. The decode,
 * encode and merge functions keep no state, so network calls happen only in the ops class.
 */
#include "tovrin_providers_gmail/gmail/oof.hpp"

#include <chrono>
#include <limits>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_gmail/records.hpp"
#include "tovrin_providers_gmail/request.hpp"
#include "tovrin_providers_gmail/vacation_records.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_providers_gmail::gmail::oof {

namespace dom = tovrin_domain;
using namespace std::chrono;
using dom::ProviderError;
using tovrin_providers_common::ProviderContext;

namespace {

// Floors instead of truncating, so a time before 1970 goes to the earlier millisecond: -1.5 ms is
// written as -2.
std::string epoch_millis_text(dom::Timestamp t) {
  return std::to_string(floor<milliseconds>(t).time_since_epoch().count());
}

}  // namespace

// Takes one optional sign and then digits only; empty text, a lone sign or any other character
// gives nullopt.
std::optional<dom::Timestamp> parse_epoch_millis(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated negatively so the full signed 64-bit range reads.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. With value
    // -922337203685477580, digit 8 still fits and lands exactly on kMin, while digit 9 is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // kMin has no positive counterpart, so negating it would overflow.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  // The timestamp counts nanoseconds in 64 bits.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  // Beyond 9223372036854 ms either way, the conversion to nanoseconds would overflow.
  if (value > kLimit || value < -kLimit) return std::nullopt;
  return dom::Timestamp{milliseconds{value}};
}

dom::OutOfOfficeSettings decode_vacation(std::string_view body) {
  const auto dto = read_gmail_answer<VacationDto>(body);
  dom::OutOfOfficeSettings s;
  s.is_enabled = dto.enable_auto_reply.value_or(false);
  // Presence decides, not content: an empty plain text still wins over the HTML body.
  s.internal_message = dto.response_body_plain_text ? *dto.response_body_plain_text
                                                    : dto.response_body_html.value_or("");
  s.external_message = s.internal_message;
  // Either restriction is enough to read as internalOnly; encode_vacation sets both flags from
  // that one value.
  s.audience = dto.restrict_to_contacts.value_or(false) || dto.restrict_to_domain.value_or(false)
                   ? dom::OutOfOfficeAudience::internalOnly
                   : dom::OutOfOfficeAudience::all;
  // An unreadable time ends up the same as a missing one: no bound is set.
  if (dto.start_time) s.starts_at = parse_epoch_millis(*dto.start_time);
  if (dto.end_time) s.ends_at = parse_epoch_millis(*dto.end_time);
  s.decline_meeting_invitations = false;
  s.decline_meeting_invitation_message.clear();
  return s;
}

std::string encode_vacation(const dom::OutOfOfficeSettings& settings) {
  const bool restricted = settings.audience == dom::OutOfOfficeAudience::internalOnly;
  tovrin_wire::Writer w;
  auto o = w.object();
  o.key("enableAutoReply");
  w.boolean(settings.is_enabled);
  o.key("responseBodyPlainText");
  // Gmail holds one reply text, so the external message is used only when the internal one is
  // empty.
  w.string(settings.internal_message.empty() ? settings.external_message : settings.internal_message);
  o.key("restrictToContacts");
  w.boolean(restricted);
  o.key("restrictToDomain");
  w.boolean(restricted);
  if (settings.starts_at) {
    o.key("startTime");
    w.string(epoch_millis_text(*settings.starts_at));
  }
  if (settings.ends_at) {
    o.key("endTime");
    w.string(epoch_millis_text(*settings.ends_at));
  }
  o.end();
  return w.take();
}

void merge_calendar_state(dom::OutOfOfficeSettings& settings, calendar_oof::CalendarOutOfOfficeState state) {
  settings.decline_meeting_invitations = state.decline_meetings;
  // A message already in the settings is kept. After decode_vacation it is empty, so a fetch takes
  // the calendar's.
  if (settings.decline_meeting_invitation_message.empty()) {
    settings.decline_meeting_invitation_message = std::move(state.decline_message);
  }
}

std::string vacation_url() { return gmail_settings_root() + "/vacation"; }

// The base is initialised before the member, so it copies the context before calendar_ moves from
// it.
GmailOutOfOfficeOps::GmailOutOfOfficeOps(ProviderContext context)
    : GoogleOps(context), calendar_(std::move(context)) {}

dom::OutOfOfficeSettings GmailOutOfOfficeOps::fetch_vacation_settings() const {
  return decode_vacation(request("GET", vacation_url()).body);
}

void GmailOutOfOfficeOps::apply_vacation_settings(const dom::OutOfOfficeSettings& settings) const {
  const std::string bearer = token();
  std::string body = encode_vacation(settings);
  send(bearer, "PUT", vacation_url(), std::move(body));
}

// A failed responder fetch propagates because it sits outside the try; only the calendar step may
// fail quietly.
dom::OutOfOfficeSettings GmailOutOfOfficeOps::fetch_out_of_office() const {
  dom::OutOfOfficeSettings settings = fetch_vacation_settings();
  try {
    merge_calendar_state(settings, calendar_.load_calendar_state());
  } catch (const ProviderError&) {
    // Without calendar access the responder is still shown; meeting declining reads as off.
  }
  return settings;
}

// If the responder write throws, the calendar is not touched; if the calendar step throws, the
// responder change has already been sent and is not undone.
void GmailOutOfOfficeOps::apply_out_of_office(const dom::OutOfOfficeSettings& settings) const {
  apply_vacation_settings(settings);
  calendar_.sync_calendar_out_of_office(settings);
}

}  // namespace tovrin_providers_gmail::gmail::oof
