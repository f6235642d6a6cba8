/*
 * Forwards calendar calls to the Gmail operations and rewrites their errors into sentences a user
 * can read. Each method passes with_google_reason a short phrase for what was attempted and a
 * lambda that does the work. If the request was refused and the body holds Google's own reason, a
 * new error with that reason is thrown; otherwise the original error goes on untouched. Retries
 * inside the operations, such as the full sync after an expired token, have already taken place
 * when an error gets this far.
 */
#include "tovrin_providers_gmail/calendar_provider.hpp"

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_providers_common/http.hpp"
#include "tovrin_providers_gmail/calendar_records.hpp"

namespace tovrin_providers_gmail {

namespace dom = tovrin_domain;

namespace {

constexpr std::string_view kApiDisabledText =
    "Google Calendar API is disabled for your OAuth client's Cloud project. In Google Cloud Console open APIs & "
    "Services → Enable APIs and Services → enable \"Google Calendar API\" for that project (the message usually "
    "shows the project number). Alternatively clear the custom Google client ID in Tovrin Mail so the built-in "
    "client is used. Then sign in to Google again under Settings → Accounts.";
// Begins with a space because it is appended straight after the full stop of the finished
// sentence.
constexpr std::string_view kRefusedHint =
    " If this account signed in before Calendar support, open Tovrin Mail Settings → Accounts and sign in to Google "
    "again, or remove Tovrin Mail at https://myaccount.google.com/permissions. With your own OAuth client, enable "
    "the Google Calendar API for that Cloud project.";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The sentence for a refused Google Calendar request: Google's own reason from the answer's
// error envelope, never "HTTP 403: {...}". None when the answer gives no reason, and for the
// statuses whose meaning the status tells best (signed out, gone): those keep it.
std::optional<std::string> google_reason(std::string_view failed_to, const dom::ProviderError& e) {
  // Only an HTTP status failure carries a status and a body to look into. Other provider errors,
  // such as the operations' own input checks, give no sentence and keep their text.
  const auto* failure = dynamic_cast<const tovrin_providers_common::HttpStatusFailure*>(&e);
  if (!failure) return std::nullopt;
  const int status = failure->status();
  if (status == 401 || status == 404 || status == 410) return std::nullopt;
  std::string reason;
  try {
    const auto envelope = read_gcal_answer<GCalApiErrorEnvelope>(failure->body());
    // Both the error object and its message may be absent; reason then stays empty and the
    // original error is kept.
    if (envelope.error && envelope.error->message)
      reason = std::string(dom::trim_unicode_whitespace(*envelope.error->message));
  } catch (const dom::ProviderError&) {
    return std::nullopt;  // not Google's envelope (a proxy's page, a cut-off body)
  }
  if (reason.empty()) return std::nullopt;
  // A 403 has several causes. If the text shows that the API is switched off for the project, the
  // fixed instructions replace the whole sentence, whatever was attempted; other 403 answers keep
  // Google's reason and get the sign-in hint at the end.
  if (status == 403) {
    const std::string lower = dom::ascii_lower(reason);
    if (contains(lower, "calendar api has not been used") || contains(lower, "calendar-json.googleapis.com") ||
        (contains(lower, "has not been used") && contains(lower, "disabled") && contains(lower, "project")))
      return std::string(kApiDisabledText);
  }
  // Closes the reason with a full stop unless it already ends a sentence, as the hint may follow.
  // With "create the event" and "Rate limit exceeded" the result is "Google Calendar could not
  // create the event: Rate limit exceeded." The reason is known not to be empty here, which back()
  // requires.
  if (const char last = reason.back(); last != '.' && last != '!' && last != '?') reason += '.';
  std::string out = "Google Calendar could not " + std::string(failed_to) + ": " + reason;
  if (status == 403) out += kRefusedHint;
  return out;
}

// Runs f and returns what it returns; the trailing return type also lets f return nothing, so the
// void methods share this path.
template <class F>
auto with_google_reason(std::string_view failed_to, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const dom::ProviderError& e) {
    // The new error is a server_rejected one and no longer carries the HTTP status. That is why
    // google_reason declines the statuses that callers may need to tell apart.
    if (auto sentence = google_reason(failed_to, e)) throw dom::ProviderError::server_rejected(std::move(*sentence));
    // A bare throw passes on the same exception object, so a derived type such as
    // HttpStatusFailure keeps its status and body.
    throw;
  }
}

}  // namespace

GmailCalendarProvider::GmailCalendarProvider(tovrin_providers_common::ProviderContext context, dom::Clock clock)
    : ops_(std::move(context), std::move(clock)) {}

// The account id is not used: the operations are bound to one account's context when the provider
// is built.
std::vector<dom::CalendarListEntry> GmailCalendarProvider::list_calendars(dom::AccountId,
                                                                          const std::string& account_email) const {
  return with_google_reason("list your calendars", [&] { return ops_.list_calendars(account_email); });
}

dom::CalendarSyncResult GmailCalendarProvider::sync_calendar(dom::AccountId account_id, const std::string& calendar_id,
                                                             std::optional<dom::SyncToken> sync_token) const {
  // The wrapper stands outside the whole sync, so sync_calendar still sees the original error text
  // when it decides on a full pass.
  return with_google_reason("read the calendar's events",
                            [&] { return ops_.sync_calendar(account_id, calendar_id, sync_token); });
}

dom::CalendarEvent GmailCalendarProvider::create_event(const dom::CalendarEvent& event) const {
  return with_google_reason("create the event", [&] { return ops_.create_event(event); });
}

dom::CalendarEvent GmailCalendarProvider::update_event(const dom::CalendarEvent& event) const {
  return with_google_reason("save the event", [&] { return ops_.update_event(event); });
}

void GmailCalendarProvider::delete_event(const dom::CalendarEvent& event) const {
  with_google_reason("delete the event", [&] { ops_.delete_event(event); });
}

std::vector<dom::FreeBusyResult> GmailCalendarProvider::get_free_busy(const std::vector<std::string>& attendees,
                                                                      dom::Timestamp start, dom::Timestamp end) const {
  return with_google_reason("look up free and busy times", [&] { return ops_.get_free_busy(attendees, start, end); });
}

// Neither the account id nor the last string takes part; the calendar or owner given is all that
// is sent.
void GmailCalendarProvider::subscribe_to_shared_calendar(dom::AccountId, const std::string& calendar_or_owner,
                                                         const std::string&) const {
  with_google_reason("add the calendar", [&] { ops_.subscribe_to_shared_calendar(calendar_or_owner); });
}

void GmailCalendarProvider::unsubscribe_from_calendar(dom::AccountId, const std::string& calendar_id) const {
  with_google_reason("remove the calendar", [&] { ops_.unsubscribe_from_calendar(calendar_id); });
}

void GmailCalendarProvider::respond_to_meeting_invitation(const dom::CalendarEvent& event,
                                                          const dom::MeetingInvitationReply& reply,
                                                          const std::optional<std::string>& comment) const {
  with_google_reason("send your answer", [&] { ops_.respond_to_meeting_invitation(event, reply, comment); });
}

void GmailCalendarProvider::decline_invitation_proposing_new_time(const dom::CalendarEvent& event,
                                                                  dom::Timestamp proposed_start,
                                                                  dom::Timestamp proposed_end,
                                                                  const std::optional<std::string>& comment) const {
  // Uses the same phrase as a plain reply. Errors about all-day events or a reversed period have
  // no HTTP status, so they reach the caller as thrown.
  with_google_reason("send your answer", [&] {
    ops_.decline_invitation_proposing_new_time(event, proposed_start, proposed_end, comment);
  });
}

}  // namespace tovrin_providers_gmail
