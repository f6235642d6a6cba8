#pragma once
// The two phishing records the store keeps: a persisted scan result of one message and a
// "not phishing" mark of one message or one sender address. Plain values.

#include <cstdint>
#include <optional>
#include <string>

#include "tovrin_app/ids.hpp"

namespace tovrin_app {

struct PhishingScanPersistedRecord {
  AccountID accountId{Uuid{}};
  MessageID messageId;
  std::string bodyHash;
  std::string findingsJSON;  // a JSON document carried as text
  Instant scannedAt{};
  std::int64_t scanEngineVersion = 0;
  friend bool operator==(const PhishingScanPersistedRecord&, const PhishingScanPersistedRecord&) = default;
};

// Names exactly one of a message or a sender address.
struct PhishingNotPhishingRule {
  Uuid id;
  AccountID accountId{Uuid{}};
  std::optional<MessageID> messageId;
  std::optional<std::string> senderEmailLower;
  Instant createdAt{};
  friend bool operator==(const PhishingNotPhishingRule&, const PhishingNotPhishingRule&) = default;
};

}  // namespace tovrin_app
