/*
 * Converts phishing scan findings to and from JSON, and writes the heuristic switches as JSON. A
 * severity travels as the word rawValue gives it, and reading goes through the same function, so
 * the two directions cannot drift apart. Both readers share decodeFindings, which is all or
 * nothing: one member of the wrong kind yields nullopt, not partial findings. They differ only in
 * whether absent lists are accepted.
 */
#include "tovrin_app_security/phishing_records.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tovrin_app {

using Json = nlohmann::json;

std::string rawValue(PhishingSeverity s) {
  switch (s) {
    case PhishingSeverity::none:
      return "none";
    case PhishingSeverity::low:
      return "low";
    case PhishingSeverity::medium:
      return "medium";
    case PhishingSeverity::high:
      return "high";
  }
  // Reached only when s holds a number outside the enumerators, since every case above returns.
  return "none";
}

std::optional<PhishingSeverity> phishingSeverityFromRaw(std::string_view raw) {
  // Compares with each written form, so the match is exact: "high" is found and "High" gives
  // nullopt. A new severity must be added to this list or it could be written but not read.
  for (PhishingSeverity s : {PhishingSeverity::none, PhishingSeverity::low, PhishingSeverity::medium, PhishingSeverity::high})
    if (rawValue(s) == raw) return s;
  return std::nullopt;
}

bool PhishingScanFindings::hasSignal(std::string_view id) const {
  return std::find(signalIds.begin(), signalIds.end(), id) != signalIds.end();
}

std::string PhishingScanFindings::toJson() const {
  // Starts as an array so that having no mismatches writes [] and not null, which decodeFindings
  // would refuse.
  Json mismatches = Json::array();
  for (const auto& m : linkMismatches)
    mismatches.push_back({{"anchorPreview", m.anchorPreview}, {"href", m.href}, {"reason", m.reason}});
  return Json{{"severity", rawValue(severity)},
              {"signalIds", signalIds},
              {"linkMismatches", mismatches},
              {"senderNotes", senderNotes}}
      .dump();
}

namespace {

// On false, out may already hold the strings before the first bad element; decodeFindings then
// drops the whole result.
bool stringArray(const Json& j, std::vector<std::string>& out) {
  if (!j.is_array()) return false;
  for (const auto& e : j) {
    if (!e.is_string()) return false;
    out.push_back(e.get<std::string>());
  }
  return true;
}

}  // namespace

namespace {

std::optional<PhishingScanFindings> decodeFindings(std::string_view json, bool listsMayBeOmitted) {
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // check refuses together with non-objects.
  Json j = Json::parse(json.begin(), json.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  // Only absent lists are filled in. A list that is present but null still fails its array check,
  // and a missing severity is never made up.
  for (const char* key : {"signalIds", "linkMismatches", "senderNotes"})
    if (listsMayBeOmitted && !j.contains(key)) j[key] = Json::array();
  for (const char* key : {"severity", "signalIds", "linkMismatches", "senderNotes"})
    if (!j.contains(key)) return std::nullopt;
  if (!j["severity"].is_string()) return std::nullopt;
  const auto severity = phishingSeverityFromRaw(j["severity"].get<std::string>());
  if (!severity) return std::nullopt;
  PhishingScanFindings f;
  f.severity = *severity;
  if (!stringArray(j["signalIds"], f.signalIds) || !stringArray(j["senderNotes"], f.senderNotes)) return std::nullopt;
  if (!j["linkMismatches"].is_array()) return std::nullopt;
  for (const auto& m : j["linkMismatches"]) {
    if (!m.is_object()) return std::nullopt;
    PhishingLinkMismatchDetail d;
    // Pairs each key with the address of its member, so one loop body demands that all three are
    // present and are strings.
    for (auto [key, field] : {std::pair{"anchorPreview", &d.anchorPreview}, std::pair{"href", &d.href},
                              std::pair{"reason", &d.reason}}) {
      if (!m.contains(key) || !m[key].is_string()) return std::nullopt;
      *field = m[key].get<std::string>();
    }
    f.linkMismatches.push_back(std::move(d));
  }
  return f;
}

}  // namespace

std::optional<PhishingScanFindings> PhishingScanFindings::fromJson(std::string_view json) {
  return decodeFindings(json, false);
}

std::optional<PhishingScanFindings> PhishingScanFindings::fromScannerJson(std::string_view json) {
  return decodeFindings(json, true);
}

std::string PhishingHeuristicConfig::toJson() const {
  return Json{{"linkMismatch", linkMismatch},
              {"displayNameVsFrom", displayNameVsFrom},
              {"replyToDiffers", replyToDiffers},
              {"urgencyKeywords", urgencyKeywords},
              {"plainVsHtmlUrls", plainVsHtmlUrls},
              {"htmlHiddenStyleHints", htmlHiddenStyleHints},
              {"attachmentMetadata", attachmentMetadata}}
      .dump();
}

}  // namespace tovrin_app
