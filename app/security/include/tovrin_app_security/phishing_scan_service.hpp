#pragma once
// One message to the phishing findings the reader shows, kept in the mail store so that a
// message is analysed again only when its body or the scan engine changed. Blocking (store
// calls, the core's analysis, spelling, maybe one reputation request): run it on the core pool.
//
// A failed analysis is an error, never a result: the caller reports it, and the store keeps the
// failure for the message's text and the scanner's version, so that the message is tried again
// only once either changed (PhishingScanFailedBefore meanwhile). Finishing (spelling, then
// reputation) is idempotent: a stored result finished again is unchanged.

#include <optional>

#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app_security/phishing_engine.hpp"
#include "tovrin_app_security/phishing_records.hpp"

namespace tovrin_app {

// The scanner could not judge this text of the message before, with this scanner: it was
// reported then and is not tried again (its text is the failure's).
class PhishingScanFailedBefore : public PhishingAnalysisError {
 public:
  using PhishingAnalysisError::PhishingAnalysisError;
};

class SecuritySettingsStore;
class UrlReputationService;

namespace PhishingScanService {

// Throws the store's errors and PhishingAnalysisError (PhishingScanFailedBefore for a failure
// already stored for the message's text).
PhishingScanFindings scanAndPersist(const Message& message, MailStore& store, const SecuritySettingsStore& settings,
                                    UrlReputationService& reputation);
PhishingScanFindings scanAndPersist(const Message& message, MailStore& store, const SecuritySettingsStore& settings);
// The same, but the record to store (none when the stored one stands) is added to `toStore`
// instead of written: a batch of scans writes its records at once.
PhishingScanFindings scanForStore(const Message& message, MailStore& store, const SecuritySettingsStore& settings,
                                  UrlReputationService& reputation, std::vector<PhishingScanPersistedRecord>& toStore);
// The same for a stored message the store scanned itself (MailStore::scanStoredMessagesForPhishing):
// its findings, or none where the scan must be made by scanForStore on the loaded message (the
// store left it to this side, or this side's own signals read the message's text).
std::optional<PhishingScanFindings> scanForStore(const MessageID& id, const MailStore::StoredPhishingScan& scan,
                                                 const SecuritySettingsStore& settings,
                                                 std::vector<PhishingScanPersistedRecord>& toStore);
// Whether this side's own signals read a message's text (spelling, URL reputation).
bool finishingReadsText(const SecuritySettingsStore& settings);
// The stored result when it is current for the message; empty findings when exempt. Throws the
// store's errors.
std::optional<PhishingScanFindings> loadPersistedFindingsIfCurrent(const Message& message, MailStore& store,
                                                                   const SecuritySettingsStore& settings,
                                                                   UrlReputationService& reputation);
std::optional<PhishingScanFindings> loadPersistedFindingsIfCurrent(const Message& message, MailStore& store,
                                                                   const SecuritySettingsStore& settings);
// The application's own signals after the core's: spelling density, then URL reputation.
PhishingScanFindings finalizeFindings(const Message& message, const SecuritySettingsStore& settings,
                                      PhishingScanFindings heuristics, UrlReputationService& reputation);

}  // namespace PhishingScanService

}  // namespace tovrin_app
