/*
 * Asks an outside service whether the http and https links in a message are known threats and
 * folds a positive answer into the phishing findings. mergeReputation drives it: it extracts the
 * links, then lets lookupHashPrefixes send short hash prefixes or lookupWhole send full links,
 * both through post. Each lookup reads its own cache first, and both caches share lock_, which is
 * released while a request is on the network. A lookup yields true, false or nothing; nothing
 * means no usable answer and leaves the findings as they were.
 */
#include "tovrin_app_security/url_reputation.hpp"

#include "tovrin_app_platform/http.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <re2/re2.h>

#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

namespace tovrin_app {

using Json = nlohmann::json;

namespace {

// Returns the 32 raw digest bytes, not hexadecimal text, so callers can cut a prefix by bytes
// before encoding it.
std::string sha256(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string base64(const std::string& bytes) {
  // EVP_EncodeBlock ends its output with a NUL that its return value does not count, hence the
  // extra byte. Four input bytes get 4 * ((4 + 2) / 3) + 1 = 9 bytes of room, and the resize keeps
  // the 8 characters.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

// "300s" or "12.5s"; nothing for anything else.
std::optional<std::chrono::seconds> parseDuration(const Json& j) {
  if (!j.is_string()) return std::nullopt;
  std::string s = j.get<std::string>();
  if (s.empty() || s.back() != 's') return std::nullopt;
  s.pop_back();
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The negated comparison also rejects NaN, which strtod can read from text. The 30-day ceiling
  // (2592000 seconds) rejects infinity and keeps the cast below in range; the cast drops the
  // fraction, so "12.5s" gives 12.
  if (end == s.c_str() || *end != '\0' || !(v >= 0) || v > 86400.0 * 30) return std::nullopt;
  return std::chrono::seconds(static_cast<long long>(v));
}

// Accepts any JSON object, with or without matches. Parsing runs with exceptions off, so broken
// text comes back as a discarded value and, like an array or a bare number, yields nothing.
std::optional<Json> matchesOf(const std::string& body) {
  const Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// An absent "matches", one that is not an array and an empty array all count as no hit.
bool hasNonEmptyMatches(const Json& j) {
  const auto it = j.find("matches");
  return it != j.end() && it->is_array() && !it->empty();
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<std::pair<std::string*, std::size_t>*>(user);
  const size_t n = size * count;
  // curl aborts the transfer when the callback returns less than it was given, and post then
  // reports no answer. A body of exactly the limit still fits.
  if (sink->first->size() + n > sink->second) return 0;  // too large: the transfer fails
  sink->first->append(data, n);
  return n;
}

// A Safe Browsing lookup of `entries` (hash prefixes or whole URLs).
Json threatRequest(const std::string& clientId, Json entries) {
  return {{"client", {{"clientId", clientId}, {"clientVersion", "1.0"}}},
          {"threatInfo",
           {{"threatTypes", {"MALWARE", "SOCIAL_ENGINEERING", "UNWANTED_SOFTWARE", "POTENTIALLY_HARMFUL_APPLICATION"}},
            {"platformTypes", {"ANY_PLATFORM"}},
            {"threatEntryTypes", {"URL"}},
            {"threatEntries", std::move(entries)}}}};
}

// Raises to at least medium and never lowers: high stays high, any other value becomes medium.
PhishingSeverity bumped(PhishingSeverity s) {
  return s == PhishingSeverity::high ? PhishingSeverity::high : PhishingSeverity::medium;
}

}  // namespace

UrlReputationService::UrlReputationService() : UrlReputationService(Options{}) {}
UrlReputationService::UrlReputationService(Options options) : options_(std::move(options)) {}

// The instance is built on the first call, and its callers share one pair of caches.
UrlReputationService& UrlReputationService::shared() {
  static UrlReputationService service;
  return service;
}

void UrlReputationService::clearCache() {
  std::lock_guard lock(lock_);
  byFullHash_.clear();
  byRequest_.clear();
}

std::string UrlReputationService::hashPrefixBase64(const std::string& link) { return base64(sha256(link).substr(0, 4)); }

// Links come back in their encoded form, without duplicates, plain text first and HTML after it,
// so links from the plain body take up the limit first.
std::vector<std::string> UrlReputationService::extractHttpUrls(const Message& message, std::size_t limit) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  const auto take = [&](const std::string& candidate) {
    const std::string t = trimmed(candidate);
    // Strict parsing rejects a malformed link instead of repairing it.
    const QUrl url(QString::fromStdString(t), QUrl::StrictMode);
    if (!url.isValid()) return;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return;
    if (url.host().isEmpty()) return;
    const std::string key = url.toString(QUrl::FullyEncoded).toStdString();
    if (seen.insert(key).second) out.push_back(key);
  };
  static const RE2 plainLink(R"((?i)\b((?:https?://|www\.)[^\s<>"]+))");
  static const RE2 href(R"re((?i)\bhref\s*=\s*["'](https?://[^"'>\s]+))re");
  if (message.bodyPlain) {
    re2::StringPiece input(*message.bodyPlain);
    std::string link;
    while (out.size() < limit && RE2::FindAndConsume(&input, plainLink, &link)) {
      while (!link.empty() && std::string(".,;:!?)]}'\"").find(link.back()) != std::string::npos) link.pop_back();
      if (link.rfind("www.", 0) == 0 || link.rfind("WWW.", 0) == 0) link = "http://" + link;
      take(link);
    }
  }
  if (message.bodyHtml) {
    re2::StringPiece input(message.bodyHtml->str());
    std::string link;
    while (out.size() < limit && RE2::FindAndConsume(&input, href, &link)) take(link);
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Returns the body of a 2xx answer. A failed transfer, an oversized body or any other status gives
// nothing, and callers store no verdict for it.
std::optional<std::string> UrlReputationService::post(const std::string& url, const std::string& body) {
  CURL* h = curl_easy_init();
  if (!h) return std::nullopt;
  std::string response;
  // curl gets a pointer to this pair, so the pair and response must outlive the transfer.
  std::pair<std::string*, std::size_t> sink{&response, options_.maxResponseBytes};
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are not followed, so the links and the key in the URL go to no further host; a 3xx
  // answer fails the status check below.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  const auto ca = http::extraTrustFile();
  if (ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca->c_str());
  // Keeps curl from using signals for its timeouts, which matters when requests run on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count() * 1000));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // curl keeps this pointer without copying the text, so body must stay alive until the transfer
  // ends. The explicit size below spares it from looking for a terminating NUL.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The header list belongs to this method and may be freed only once the transfer is over.
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK || status < 200 || status > 299) return std::nullopt;
  return response;
}

// True when at least one link is a known threat, false when none is, nothing when the service gave
// no usable answer. Links are judged one by one, so a later message that shares some of them asks
// only about the rest.
std::optional<bool> UrlReputationService::lookupHashPrefixes(const std::vector<std::string>& links,
                                                             const std::string& apiKey) {
  // Taken once, before the request: cached verdicts are checked against it and new lifetimes count
  // from it, so time spent on the network shortens them.
  const auto now = Clock::now();
  std::map<std::string, std::string> pending;  // full hash -> link
  bool cachedHit = false;
  {
    std::lock_guard lock(lock_);
    for (const auto& link : links) {
      const std::string full = sha256(link);
      const auto it = byFullHash_.find(full);
      if (it != byFullHash_.end() && it->second.expires > now) {
        cachedHit = cachedHit || it->second.hit;
      } else {
        // Expired entries land here as well as unknown ones; the map also folds repeated links
        // into one.
        pending.emplace(full, link);
      }
    }
  }
  // One cached hit already settles the answer, so the remaining links are neither sent nor given a
  // verdict.
  if (pending.empty() || cachedHit) return cachedHit;

  Json entries = Json::array();
  for (const auto& link : links) {
    const std::string full = sha256(link);
    // Four of the 32 hash bytes leave the program; the full hash stays in pending for the
    // comparison below.
    if (pending.count(full)) entries.push_back({{"hash", base64(full.substr(0, 4))}});
  }
  const Json request = threatRequest(options_.clientId, std::move(entries));
  const QUrl url(QString::fromStdString(options_.googleServiceBaseUrl + "/v4/fullHashes:find"));
  if (!url.isValid()) return std::nullopt;
  QUrl withKey = url;
  // Percent-encoding keeps a character such as "&" in the key from ending the query value early.
  withKey.setQuery(QStringLiteral("key=") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(apiKey))));
  const auto body = post(withKey.toString(QUrl::FullyEncoded).toStdString(), request.dump());
  // No verdict is stored on failure, so the next lookup asks again.
  if (!body) return std::nullopt;
  const auto answer = matchesOf(*body);
  if (!answer) return std::nullopt;

  // Only a full hash equal to one of ours is a match; a prefix alone says nothing.
  std::map<std::string, std::chrono::seconds> matched;
  if (const auto it = answer->find("matches"); it != answer->end() && it->is_array()) {
    for (const Json& m : *it) {
      if (!m.is_object()) continue;
      const auto threat = m.find("threat");
      if (threat == m.end() || !threat->is_object() || !threat->contains("hash") || !(*threat)["hash"].is_string())
        continue;
      for (const auto& [full, link] : pending) {
        // The service sends the full hash in base64, so ours is encoded the same way before
        // comparing.
        if ((*threat)["hash"].get<std::string>() == base64(full)) {
          const auto d = m.contains("cacheDuration") ? parseDuration(m["cacheDuration"]) : std::nullopt;
          matched[full] = d.value_or(options_.defaultVerdictLifetime);
        }
      }
    }
  }
  // Applies to the links that did not match. With A and B pending, a match for A lasting "300s"
  // and a negative duration of "600s", A is stored as a hit for 300 seconds, B as no hit for 600,
  // and the result is true.
  const auto negative = answer->contains("negativeCacheDuration") ? parseDuration((*answer)["negativeCacheDuration"])
                                                                   : std::nullopt;
  std::lock_guard lock(lock_);
  for (const auto& [full, link] : pending) {
    const auto m = matched.find(full);
    byFullHash_[full] = m != matched.end() ? Verdict{true, now + m->second}
                                           : Verdict{false, now + negative.value_or(options_.defaultVerdictLifetime)};
  }
  return !matched.empty();
}

// Caches one verdict for the request as a whole, so a different set or order of links is a new
// lookup. cacheKey must therefore hold everything that can change the answer.
std::optional<bool> UrlReputationService::lookupWhole(const std::string& cacheKey, const std::string& url,
                                                      const std::string& body) {
  const auto now = Clock::now();
  {
    std::lock_guard lock(lock_);
    const auto it = byRequest_.find(cacheKey);
    if (it != byRequest_.end() && it->second.expires > now) return it->second.hit;
  }
  const auto response = post(url, body);
  if (!response) return std::nullopt;
  const auto answer = matchesOf(*response);
  if (!answer) return std::nullopt;
  const bool hit = hasNonEmptyMatches(*answer);
  // Durations in the answer can only shorten the default: matches of 600 and 300 seconds under a
  // longer default keep the verdict for 300. An answer without matches keeps the default.
  std::chrono::seconds lifetime = options_.defaultVerdictLifetime;
  if (hit) {
    for (const Json& m : (*answer)["matches"])
      if (m.is_object() && m.contains("cacheDuration"))
        if (auto d = parseDuration(m["cacheDuration"])) lifetime = std::min(lifetime, *d);
  }
  std::lock_guard lock(lock_);
  byRequest_[cacheKey] = Verdict{hit, now + lifetime};
  return hit;
}

// Returns the findings unchanged unless a lookup says true: no links, a missing key, an unusable
// endpoint and a failed request all end that way.
PhishingScanFindings UrlReputationService::mergeReputation(const PhishingScanFindings& findings, const Message& message,
                                                           UrlReputationTransmissionMode mode,
                                                           const std::string& googleApiKey,
                                                           const std::string& customEndpointURL) {
  const auto links = extractHttpUrls(message, maxLinks);
  if (links.empty()) return findings;
  std::optional<bool> hit;
  switch (mode) {
    case UrlReputationTransmissionMode::googleHashPrefixes:
      if (googleApiKey.empty()) return findings;
      hit = lookupHashPrefixes(links, googleApiKey);
      break;
    case UrlReputationTransmissionMode::googleFullUrls: {
      if (googleApiKey.empty()) return findings;
      Json entries = Json::array();
      for (const auto& l : links) entries.push_back({{"url", l}});
      const Json request = threatRequest(options_.clientId, std::move(entries));
      QUrl url(QString::fromStdString(options_.googleServiceBaseUrl + "/v4/threats:find"));
      url.setQuery(QStringLiteral("key=") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(googleApiKey))));
      // The prefix keeps these entries apart from those of the custom endpoint in the same map.
      // JSON objects are written with sorted keys, so equal links in equal order give an equal
      // cache key.
      hit = lookupWhole("full\n" + request.dump(), url.toString(QUrl::FullyEncoded).toStdString(), request.dump());
      break;
    }
    case UrlReputationTransmissionMode::customEndpointPostFullUrls: {
      const QUrl endpoint(QString::fromStdString(trimmed(customEndpointURL)), QUrl::StrictMode);
      // Full links are posted to this address, so anything but https with a host is refused before
      // a request is made.
      if (!endpoint.isValid() || endpoint.scheme().toLower() != QLatin1String("https") || endpoint.host().isEmpty())
        return findings;
      const std::string url = endpoint.toString(QUrl::FullyEncoded).toStdString();
      const Json request{{"urls", links}};
      // The endpoint is part of the key, so changing it does not bring back a verdict given by
      // another one.
      hit = lookupWhole("custom\n" + url + "\n" + request.dump(), url, request.dump());
      break;
    }
  }
  if (!hit || !*hit) return findings;
  PhishingScanFindings out = findings;
  // Finishing twice changes nothing: the signal, the note and the raise come once.
  if (out.hasSignal(matchSignal)) return out;
  out.signalIds.emplace_back(matchSignal);
  // The note is looked for separately, since findings may carry it without the signal.
  if (std::find(out.senderNotes.begin(), out.senderNotes.end(), matchNote) == out.senderNotes.end())
    out.senderNotes.emplace_back(matchNote);
  out.severity = bumped(out.severity);
  return out;
}

}  // namespace tovrin_app
