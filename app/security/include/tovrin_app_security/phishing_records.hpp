#pragma once
// The phishing findings of one scan and the seven heuristic switches handed to the core's
// scanner, with their JSON forms. Plain values. (The stored scan record and the not-phishing
// mark are the store adapter's records.)

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_app_adapters/phishing_records.hpp"

namespace tovrin_app {

enum class PhishingSeverity { none, low, medium, high };
std::string rawValue(PhishingSeverity s);
std::optional<PhishingSeverity> phishingSeverityFromRaw(std::string_view raw);

struct PhishingLinkMismatchDetail {
  std::string anchorPreview;
  std::string href;
  std::string reason;
  friend bool operator==(const PhishingLinkMismatchDetail&, const PhishingLinkMismatchDetail&) = default;
};

struct PhishingScanFindings {
  PhishingSeverity severity = PhishingSeverity::none;
  std::vector<std::string> signalIds;
  std::vector<PhishingLinkMismatchDetail> linkMismatches;
  std::vector<std::string> senderNotes;

  static PhishingScanFindings empty() { return {}; }
  bool isEmpty() const { return *this == PhishingScanFindings{}; }
  bool hasSignal(std::string_view id) const;
  friend bool operator==(const PhishingScanFindings&, const PhishingScanFindings&) = default;

  std::string toJson() const;
  // Every key required, no defaults; nothing for anything else.
  static std::optional<PhishingScanFindings> fromJson(std::string_view json);
  // The core scanner's answer, whose writer leaves empty lists out: a missing list reads as
  // empty (a list of the wrong kind still fails).
  static std::optional<PhishingScanFindings> fromScannerJson(std::string_view json);
};

struct PhishingHeuristicConfig {
  bool linkMismatch = true;
  bool displayNameVsFrom = true;
  bool replyToDiffers = true;
  bool urgencyKeywords = true;
  bool plainVsHtmlUrls = true;
  bool htmlHiddenStyleHints = true;
  bool attachmentMetadata = true;

  static PhishingHeuristicConfig defaults() { return {}; }
  friend bool operator==(const PhishingHeuristicConfig&, const PhishingHeuristicConfig&) = default;
  std::string toJson() const;
};

}  // namespace tovrin_app
