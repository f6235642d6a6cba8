#pragma once
// The application's one door to the core's phishing scanner (through the bindings), and the
// body hash that keys stored results. Any thread; one scanner object serves every caller.

#include <optional>
#include <stdexcept>
#include <string>

#include "tovrin_app/message.hpp"
#include "tovrin_app_security/phishing_records.hpp"

namespace tovrin_app {

// An analysis that produced no findings (core missing, scanner refused the record, unreadable
// answer). Never to be taken for a clean message.
class PhishingAnalysisError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace PhishingHeuristicsEngine {

// The core's heuristics over the whole message record. Throws PhishingAnalysisError.
PhishingScanFindings analyze(const Message& message, const PhishingHeuristicConfig& config);
int currentScanEngineVersion();
// SHA-256 of from, "\n", html, "\n", plain as 64 lower-case hex digits (the core's function
// when the core is there, the same function here otherwise).
std::string computeBodyHash(const std::optional<std::string>& html, const std::optional<std::string>& plain,
                            const std::string& fromEmail);
std::string localBodyHash(const std::optional<std::string>& html, const std::optional<std::string>& plain,
                          const std::string& fromEmail);

}  // namespace PhishingHeuristicsEngine

}  // namespace tovrin_app
