// The interface request records' identities and conversions.
#include "tovrin_app_model/interface_requests.hpp"

#include <charconv>
#include <functional>

namespace tovrin_app {

// A new message has no anchor, so that case drops the argument; the others keep their case and
// take the new anchor.
ComposeDraftKind ComposeDraftKind::replacingAnchor(Message anchor) const {
  if (case_ == Case::newMessage) return newMessage();
  return {case_, std::move(anchor)};
}

std::string DeleteFolderConfirmationRequest::id() const {
  return accountId.uuidString() + '\x1e' + providerMailboxId;
}

Mailbox DeleteFolderConfirmationRequest::mailboxForDelete() const {
  Mailbox m(std::nullopt, accountId, providerMailboxId, displayName, role, std::nullopt, 0, 0);
  m.coreRules = coreRules;
  return m;
}

// coreRules is not mixed in, so requests that differ only there hash alike.
std::size_t hashValue(const DeleteFolderConfirmationRequest& r) noexcept {
  std::size_t s = hashValue(r.accountId.rawValue);
  hashCombine(s, std::hash<std::string>{}(r.providerMailboxId));
  hashCombine(s, std::hash<std::string>{}(r.displayName));
  hashCombine(s, std::hash<std::string_view>{}(rawValue(r.role)));
  hashCombine(s, std::hash<std::string>{}(r.confirmationMessage));
  return s;
}

// Gives the shortest text that reads back as the same double: a count of 1'500'000'000 gives
// "1.5". Whole seconds and remainder are converted apart, so a large count is not rounded before
// the division.
std::string secondsText(Instant at) {
  const auto ns = at.time_since_epoch().count();
  const double seconds = static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
  std::string out(buffer, ec == std::errc() ? end : buffer);
  // Whole numbers get a fraction, so 2 becomes "2.0"; a text with an exponent stays as it is.
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

std::string CalendarEventEditorDraft::id() const { return event.providerEventId + "|" + secondsText(event.start); }

}  // namespace tovrin_app
