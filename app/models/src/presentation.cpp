/*
 * Gives presentation values their display label, identity and hashes.
 */
#include "tovrin_app/presentation.hpp"

#include "tovrin_app/text.hpp"

namespace tovrin_app {

std::string_view label(CalendarNavScope scope) {
  switch (scope) {
    case CalendarNavScope::month:
      return "Month";
    case CalendarNavScope::week:
      return "Week";
    case CalendarNavScope::day:
      return "Day";
  }
  // Reached only if scope holds a value outside the three enumerators.
  return "";
}

std::string ComposeAddressSuggestion::id() const {
  std::string key = text::lowercased(text::trimmed(email));
  if (!key.empty()) return key;
  return "name:" + text::lowercased(displayName);
}

std::size_t hashValue(const MeetingReminderAlert& v) noexcept {
  std::size_t s = std::hash<std::string>{}(v.occurrenceKey);
  hashCombine(s, hashValue(v.event));
  return s;
}

std::size_t hashValue(const MailFollowUpReminderAlert& v) noexcept {
  std::size_t s = std::hash<std::string>{}(v.occurrenceKey);
  hashCombine(s, hashValue(v.message));
  return s;
}

std::size_t hashValue(const DeclineProposeNavItem& v) noexcept {
  std::size_t s = std::hash<std::string>{}(v.id);
  hashCombine(s, hashValue(v.event));
  return s;
}

std::size_t hashValue(const ComposeAddressSuggestion& v) noexcept {
  std::size_t s = std::hash<std::string>{}(v.email);
  hashCombine(s, std::hash<std::string>{}(v.displayName));
  hashCombine(s, std::hash<std::string>{}(v.source));
  // Adding 1 keeps an account that hashes to 0 apart from no account.
  hashCombine(s, v.accountId ? 1 + hashValue(*v.accountId) : 0);
  return s;
}

}  // namespace tovrin_app
