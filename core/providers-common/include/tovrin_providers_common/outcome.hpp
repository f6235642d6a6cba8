#pragma once
// A failure that came after the request or message reached the server: it may have been
// carried out anyway. It is the same ProviderError to every caller (kind and text); only
// callers for whom a repeat would do harm, such as a queued send, look for it.

#include <cstdint>
#include <optional>
#include <utility>

#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/provider_error.hpp"

namespace tovrin_providers_common {

class OutcomeUnknown : public tovrin_domain::ProviderError {
 public:
  explicit OutcomeUnknown(const tovrin_domain::ProviderError& cause) : tovrin_domain::ProviderError(cause) {}
};

inline bool is_outcome_unknown(const tovrin_domain::ProviderError& e) noexcept {
  return dynamic_cast<const OutcomeUnknown*>(&e) != nullptr;
}

// The server answered with a refusal that no retry mends (an SMTP 5xx reply: a refused
// recipient, a wrong password, a message too large): nothing was delivered. Its text carries the
// server's own words.
class Refused : public tovrin_domain::ProviderError {
 public:
  explicit Refused(const tovrin_domain::ProviderError& cause) : tovrin_domain::ProviderError(cause) {}
};

inline bool is_refused(const tovrin_domain::ProviderError& e) noexcept {
  return dynamic_cast<const Refused*>(&e) != nullptr;
}

// The server could not be reached at all (no connection was made): nothing went out, so the
// request may be repeated however often; a queued change waits for the server instead of being
// given up after its retries. Same kind and text as the error it wraps.
class Unreachable : public tovrin_domain::ProviderError {
 public:
  explicit Unreachable(const tovrin_domain::ProviderError& cause) : tovrin_domain::ProviderError(cause) {}
};

inline bool is_unreachable(const tovrin_domain::ProviderError& e) noexcept {
  return dynamic_cast<const Unreachable*>(&e) != nullptr;
}

// Not reached because the server did not answer in time (a connect, TLS set-up or greeting that
// timed out), not because it refused: such a host holds every try for the whole bound.
class NoAnswer : public Unreachable {
 public:
  explicit NoAnswer(const tovrin_domain::ProviderError& cause) : Unreachable(cause) {}
};

inline bool is_no_answer(const tovrin_domain::ProviderError& e) noexcept {
  return dynamic_cast<const NoAnswer*>(&e) != nullptr;
}

// Half done on the server, its end waiting on what only the server's other clients can change
// (another program's deletion mark beside ours, which an expunge would take along). A try again is
// safe and ends it once they have: a queued change waits for that instead of being given up after
// its retries, which would leave its half on the server. Same kind and text as the error it wraps.
class WaitsOnOtherClients : public tovrin_domain::ProviderError {
 public:
  explicit WaitsOnOtherClients(const tovrin_domain::ProviderError& cause) : tovrin_domain::ProviderError(cause) {}
};

inline bool waits_on_other_clients(const tovrin_domain::ProviderError& e) noexcept {
  return dynamic_cast<const WaitsOnOtherClients*>(&e) != nullptr;
}

// The server no longer has the message (deleted or moved by another client since it was listed).
// fetch_message throws it, and fetch_messages at that message's place after handing over those
// before it; a sync takes it as the message's removal, not as a failure of the run.
class MessageGone : public tovrin_domain::ProviderError {
 public:
  explicit MessageGone(const tovrin_domain::ProviderError& cause) : tovrin_domain::ProviderError(cause) {}
};

inline bool is_message_gone(const tovrin_domain::ProviderError& e) noexcept {
  return dynamic_cast<const MessageGone*>(&e) != nullptr;
}

// An answer larger than the program holds whole (an HTTP body or an IMAP literal over its
// limit), with the size the server announced where it did. Of a message's fetch: the message is
// too large to download, and a sync lists it by its headers alone instead of asking again.
class TooLargeToHold : public tovrin_domain::ProviderError {
 public:
  TooLargeToHold(const tovrin_domain::ProviderError& cause, std::optional<std::uint64_t> size,
                 std::optional<tovrin_domain::MessageId> message = std::nullopt)
      : tovrin_domain::ProviderError(cause), size_(size), message_(std::move(message)) {}
  const std::optional<std::uint64_t>& size() const noexcept { return size_; }
  // The message it was, where the fetch of several knows.
  const std::optional<tovrin_domain::MessageId>& message() const noexcept { return message_; }

 private:
  std::optional<std::uint64_t> size_;
  std::optional<tovrin_domain::MessageId> message_;
};

inline bool is_too_large_to_hold(const tovrin_domain::ProviderError& e) noexcept {
  return dynamic_cast<const TooLargeToHold*>(&e) != nullptr;
}

// The words in which the application's HTTP stack reports an Exchange request that made no
// connection (refused, no such host). The core reads them as a server that is away and shows the
// user what any connection that could not be made shows: a time-out.
inline constexpr std::string_view kUnreachableText = "The server could not be reached.";

}  // namespace tovrin_providers_common
