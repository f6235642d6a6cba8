#pragma once
// The optional link check against an outside reputation service (Safe Browsing v4, or the
// user's own https endpoint). A hit adds "url.reputation.match" once, the note
// "url.reputation.thirdPartyMatch" once, and raises the severity to at least medium; any
// failure leaves the findings as they were. In hash-prefix mode a returned match counts only
// when its full hash equals the full hash of one of the message's links. Verdicts are kept for
// the lifetime the service gives them, so showing a stored result again sends nothing.
// Blocking (one request, 60 s time-out at most): run it on a worker, never the GUI thread.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/message.hpp"
#include "tovrin_app_security/phishing_records.hpp"
#include "tovrin_app_security/security_enums.hpp"

namespace tovrin_app {

class UrlReputationService {
 public:
  struct Options {
    std::string googleServiceBaseUrl = "https://safebrowsing.googleapis.com";
    std::string clientId = "invalid.tovrinmail.desktop";
    std::chrono::seconds timeout{60};
    std::chrono::seconds defaultVerdictLifetime{300};  // when the service names none
    std::size_t maxResponseBytes = 1 << 20;
  };
  static constexpr std::size_t maxLinks = 24;
  static constexpr const char* matchSignal = "url.reputation.match";
  static constexpr const char* matchNote = "url.reputation.thirdPartyMatch";

  UrlReputationService();
  explicit UrlReputationService(Options options);
  static UrlReputationService& shared();

  PhishingScanFindings mergeReputation(const PhishingScanFindings& findings, const Message& message,
                                       UrlReputationTransmissionMode mode, const std::string& googleApiKey,
                                       const std::string& customEndpointURL);

  // The message's http and https links: plain-text links first, then href values, each once,
  // at most `limit`.
  static std::vector<std::string> extractHttpUrls(const Message& message, std::size_t limit);
  static std::string hashPrefixBase64(const std::string& link);
  void clearCache();

 private:
  using Clock = std::chrono::steady_clock;
  struct Verdict {
    bool hit = false;
    Clock::time_point expires;
  };
  std::optional<bool> lookupHashPrefixes(const std::vector<std::string>& links, const std::string& apiKey);
  std::optional<bool> lookupWhole(const std::string& cacheKey, const std::string& url, const std::string& body);
  std::optional<std::string> post(const std::string& url, const std::string& body);

  Options options_;
  std::mutex lock_;
  std::map<std::string, Verdict> byFullHash_;  // hash-prefix mode, per link
  std::map<std::string, Verdict> byRequest_;   // full-URL and custom modes, per request
};

}  // namespace tovrin_app
