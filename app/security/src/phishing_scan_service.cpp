/*
 * Decides a message's phishing findings, reusing stored ones while the body hash and engine
 * version still match and running the heuristics otherwise. For a loaded message, exemption is
 * checked first and gives empty findings; any other result passes through finalizeFindings, which
 * adds the spelling signal and the URL reputation answer as the current settings ask. The
 * scanForStore overloads write nothing themselves: they append records to toStore, and
 * scanAndPersist upserts them. A failed analysis is kept in the findings' place and reported as
 * PhishingScanFailedBefore while that record is current, so the same text is not analysed again.
 */
#include "tovrin_app_security/phishing_scan_service.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "tovrin_app_adapters/phishing_records.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_security/phishing_engine.hpp"
#include "tovrin_app_security/security_settings.hpp"
#include "tovrin_app_security/spelling_density.hpp"
#include "tovrin_app_security/url_reputation.hpp"

namespace tovrin_app::PhishingScanService {

namespace {

// True when the message must not be judged. The settings are asked first, so the store is queried
// only when they leave the question open; a mark on either the message or its sender is enough.
bool exempt(const Message& message, MailStore& store, const SecuritySettingsStore& settings) {
  if (!settings.phishingMasterEnabled(message.accountId)) return true;
  if (settings.phishingTrustedSenderSkip(QString::fromStdString(message.from.email))) return true;
  if (store.isMessageMarkedNotPhishing(message.accountId, message.id)) return true;
  return store.isSenderMarkedNotPhishing(message.accountId, message.from.email);
}

std::optional<std::string> htmlOf(const Message& m) {
  return m.bodyHtml ? std::optional<std::string>(m.bodyHtml->str()) : std::nullopt;
}

// A failure is kept in the result's place as an object with this one key, the failure's text;
// findings never have it.
constexpr const char* failureKey = "scanFailure";

std::optional<std::string> storedFailure(const std::string& findingsJSON) {
  const auto json = nlohmann::json::parse(findingsJSON, nullptr, false);
  // Findings written by toJson have four members, so demanding exactly one keeps them from being
  // taken for a failure. Text that does not parse is not an object either and gives nullopt.
  if (!json.is_object() || json.size() != 1) return std::nullopt;
  const auto it = json.find(failureKey);
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Stored findings that are current for this body and engine; a stored failure throws.
std::optional<PhishingScanFindings> storedFindings(const std::string& findingsJSON) {
  if (auto failure = storedFailure(findingsJSON)) throw PhishingScanFailedBefore(*failure);
  return PhishingScanFindings::fromJson(findingsJSON);
}

// The stored findings when the record is current for this body and engine and reads.
std::optional<PhishingScanFindings> currentStored(const Message& message, MailStore& store, const std::string& hash) {
  const auto record = store.loadPhishingScanResult(message.accountId, message.id);
  // Tested before findingsJSON is looked at, so a failure kept for another body or engine version
  // counts as absent and does not throw.
  if (!record || record->bodyHash != hash ||
      record->scanEngineVersion != PhishingHeuristicsEngine::currentScanEngineVersion())
    return std::nullopt;
  return storedFindings(record->findingsJSON);
}

// Spelling raises a severity by one step but never beyond medium on its own: none becomes low, low
// becomes medium, and medium and high stay as they are.
PhishingSeverity afterSpelling(PhishingSeverity s) {
  switch (s) {
    case PhishingSeverity::none:
      return PhishingSeverity::low;
    case PhishingSeverity::low:
    case PhishingSeverity::medium:
      return PhishingSeverity::medium;
    case PhishingSeverity::high:
      return PhishingSeverity::high;
  }
  return s;
}

// currentStored later compares bodyHash and scanEngineVersion, so hash must belong to the very
// text that gave f.
PhishingScanPersistedRecord recordOf(const AccountID& account, const MessageID& id, const std::string& hash,
                                     const PhishingScanFindings& f) {
  PhishingScanPersistedRecord record;
  record.accountId = account;
  record.messageId = id;
  record.bodyHash = hash;
  record.findingsJSON = f.toJson();
  record.scannedAt = AppClock::now();
  record.scanEngineVersion = PhishingHeuristicsEngine::currentScanEngineVersion();
  return record;
}

PhishingScanPersistedRecord failureRecordOf(const AccountID& account, const MessageID& id, const std::string& hash,
                                            const std::string& failure) {
  // Filled like a success first, then given the failure's JSON. A kept failure therefore goes out
  // of date exactly as findings do, with a new body hash or engine version.
  PhishingScanPersistedRecord record = recordOf(account, id, hash, PhishingScanFindings::empty());
  record.findingsJSON = nlohmann::json{{failureKey, failure}}.dump();
  return record;
}

}  // namespace

PhishingScanFindings finalizeFindings(const Message& message, const SecuritySettingsStore& settings,
                                      PhishingScanFindings f, UrlReputationService& reputation) {
  // The hasSignal test makes finishing repeatable. Without it, a message that this step had stored
  // as low would be raised to medium the next time it was opened, with a second note.
  if (settings.phishingSpellingEnabled() && !f.hasSignal(PhishingSpellingDensity::signalId)) {
    auto& checker = HunspellChecker::forThisThread();
    // The third argument says whether anything was found before spelling was looked at. When no
    // note comes back, the signals and the severity stay unchanged.
    const auto note = PhishingSpellingDensity::note(PhishingSpellingDensity::measuredText(message),
                                                    settings.phishingSpellingSensitivity(),
                                                    f.severity != PhishingSeverity::none,
                                                    [&](const QString& w) { return checker.isMisspelled(w); });
    if (note) {
      f.signalIds.emplace_back(PhishingSpellingDensity::signalId);
      f.senderNotes.push_back(*note);
      f.severity = afterSpelling(f.severity);
    }
  }
  // Comes last, so mergeReputation receives findings that already include the spelling signal. Its
  // result replaces f as a whole.
  if (settings.optInUrlReputation())
    f = reputation.mergeReputation(f, message, settings.urlReputationTransmissionMode(),
                                   settings.urlReputationGoogleSafeBrowsingApiKey().toStdString(),
                                   settings.urlReputationCustomEndpointURL().toStdString());
  return f;
}

// Judges a loaded message and leaves the writing to the caller. toStore can hold a record even
// when PhishingAnalysisError is thrown, so a caller that catches the error must still store what
// was appended.
PhishingScanFindings scanForStore(const Message& message, MailStore& store, const SecuritySettingsStore& settings,
                                  UrlReputationService& reputation, std::vector<PhishingScanPersistedRecord>& toStore) {
  if (exempt(message, store, settings)) return PhishingScanFindings::empty();
  // Before its body is stored a message's findings are its headers': shown, not kept, so that
  // the background look judges the body once it is stored.
  const bool bodyStored = message.bodyPlain || message.bodyHtml || message.rawRFC822;
  // loadPersistedFindingsIfCurrent has to pass the same three values, or its lookups would not
  // match the records written here.
  const std::string hash = PhishingHeuristicsEngine::computeBodyHash(htmlOf(message), message.bodyPlain, message.from.email);
  // A kept failure throws from this call, outside the try below, so it passes straight to the
  // caller and adds no second record.
  if (auto stored = currentStored(message, store, hash)) {
    PhishingScanFindings finished = finalizeFindings(message, settings, *stored, reputation);
    // Written again only when finishing changed something, for example after the spelling check
    // was switched on; an unchanged result costs no write.
    if (finished != *stored && bodyStored) toStore.push_back(recordOf(message.accountId, message.id, hash, finished));
    return finished;
  }
  PhishingScanFindings analysed;
  try {
    analysed = PhishingHeuristicsEngine::analyze(message, settings.phishingHeuristicConfig(message.accountId));
  } catch (const PhishingAnalysisError& e) {
    if (bodyStored) toStore.push_back(failureRecordOf(message.accountId, message.id, hash, e.what()));
    throw;
  }
  PhishingScanFindings finished = finalizeFindings(message, settings, std::move(analysed), reputation);
  if (bodyStored) toStore.push_back(recordOf(message.accountId, message.id, hash, finished));
  return finished;
}

// Must name every switch that finalizeFindings tests. The overload below skips finishing, which is
// right only while finishing would add nothing.
bool finishingReadsText(const SecuritySettingsStore& settings) {
  return settings.phishingSpellingEnabled() || settings.optInUrlReputation();
}

// As the scan of the loaded message decides, in its order: exempt, a current stored result (its
// finishing adds nothing, so nothing is stored), else the scanner's findings stored.
std::optional<PhishingScanFindings> scanForStore(const MessageID& id, const MailStore::StoredPhishingScan& scan,
                                                 const SecuritySettingsStore& settings,
                                                 std::vector<PhishingScanPersistedRecord>& toStore) {
  // nullopt means that this overload cannot decide, while empty findings mean that the message is
  // exempt. With the master switch off it gives nullopt, where the overload for a loaded message
  // gives empty findings.
  if (!scan.found || !scan.scanned || finishingReadsText(settings) || !settings.phishingMasterEnabled(id.accountId))
    return std::nullopt;
  if (settings.phishingTrustedSenderSkip(QString::fromStdString(scan.fromEmail)) || scan.markedNotPhishing)
    return PhishingScanFindings::empty();
  // Throws for a kept failure, like the scan of a loaded message. Stored text that does not read
  // gives nullopt, and the scanner's answer is not tried.
  if (scan.storedFindingsJSON) return storedFindings(*scan.storedFindingsJSON);
  if (!scan.scannerAnswer) return std::nullopt;
  // The scanner may leave lists out. recordOf writes all of them, so the stored form can be read
  // by the stricter fromJson.
  auto findings = PhishingScanFindings::fromScannerJson(*scan.scannerAnswer);
  if (!findings) return std::nullopt;
  if (scan.bodyStored) toStore.push_back(recordOf(id.accountId, id, scan.bodyHash, *findings));
  return findings;
}

PhishingScanFindings scanAndPersist(const Message& message, MailStore& store, const SecuritySettingsStore& settings,
                                    UrlReputationService& reputation) {
  // A copy without its body (a listing's headers, a list row) is judged on the text stored now:
  // its own verdict would be on the headers, and a body stored while it ran kept it for good.
  std::optional<Message> stored;
  if (!message.hasRenderableBodyInMemory()) stored = store.loadMessageText(message.id);
  std::vector<PhishingScanPersistedRecord> toStore;
  PhishingScanFindings finished;
  try {
    // When nothing was loaded, message itself is judged, and the bodyStored test in scanForStore
    // decides whether the result is kept.
    finished = scanForStore(stored ? *stored : message, store, settings, reputation, toStore);
  } catch (const PhishingAnalysisError&) {
    // The failure is kept for this text; one that cannot be kept is still reported, and tried again.
    try {
      for (const auto& record : toStore) store.upsertPhishingScanResult(record);
    } catch (...) {
    }
    throw;
  }
  // Unlike in the catch above, a write that throws here reaches the caller, and the findings are
  // not returned.
  for (const auto& record : toStore) store.upsertPhishingScanResult(record);
  return finished;
}

PhishingScanFindings scanAndPersist(const Message& message, MailStore& store, const SecuritySettingsStore& settings) {
  return scanAndPersist(message, store, settings, UrlReputationService::shared());
}

// Runs no heuristics and writes nothing. nullopt means that there is no current, readable record;
// a current record that holds a failure throws.
std::optional<PhishingScanFindings> loadPersistedFindingsIfCurrent(const Message& message, MailStore& store,
                                                                   const SecuritySettingsStore& settings,
                                                                   UrlReputationService& reputation) {
  if (exempt(message, store, settings)) return PhishingScanFindings::empty();
  const std::string hash = PhishingHeuristicsEngine::computeBodyHash(htmlOf(message), message.bodyPlain, message.from.email);
  auto stored = currentStored(message, store, hash);
  if (!stored) return std::nullopt;
  // Finished under the present settings, so the answer can differ from the stored one; the
  // difference is not saved here.
  return finalizeFindings(message, settings, *stored, reputation);
}

std::optional<PhishingScanFindings> loadPersistedFindingsIfCurrent(const Message& message, MailStore& store,
                                                                   const SecuritySettingsStore& settings) {
  return loadPersistedFindingsIfCurrent(message, store, settings, UrlReputationService::shared());
}

}  // namespace tovrin_app::PhishingScanService
