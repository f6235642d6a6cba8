#pragma once
// What the phishing checks found for each message since start-up, which messages are being
// scanned, the background scan after a mailbox refresh and the start-up catch-up, the user's
// not-phishing overrides and the outbound advisory of a draft. State lives on the GUI thread;
// every scan, store call and core call runs on the core pool and answers through
// QFuture::then(this, ...), so the GUI thread never waits.
//
// Background scan: idle -> scheduled -> progress (0, n) -> (k, n) after each message -> idle when
// the batch is done, empty, the account's checks are off, or the run sees its cancellation.
// A new refresh cancels the running batch after its current message.
//
// The application model plugs in through PhishingModelHost (its lists, selection, moves,
// error line, log and the server report); nothing here reaches into it otherwise.

#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app_platform/app_log.hpp"
#include "tovrin_app_security/phishing_records.hpp"

namespace tovrin_app {

class SecuritySettingsStore;
class UrlReputationService;

class PhishingModelHost {
 public:
  virtual ~PhishingModelHost() = default;
  virtual std::vector<Account> accounts() const = 0;
  virtual std::vector<Mailbox> cachedMailboxes(const AccountID& account) const = 0;
  // Every message of the cached mailbox lists (the start-up catch-up's candidates).
  virtual std::vector<Message> cachedMessages() const = 0;
  virtual std::optional<Message> selectedMessage() const = 0;
  // Drops the message from the selection (single and multiple).
  virtual void deselect(const MessageID& id) = 0;
  virtual void moveMessagesLocally(const std::vector<Message>& messages, const MailboxID& target) = 0;
  // The junk move of a message reported to the server, whose report moves it there itself: on
  // this side only, so the server sees one move.
  virtual void moveReportedMessageLocally(const Message& message, const MailboxID& junk) = 0;
  virtual void setLastError(const std::optional<QString>& message) = 0;
  virtual void log(AppLogLevel level, const QString& source, const QString& message) = 0;
  // Reports to the account's server; `done` gets the error text, nothing on success.
  virtual void reportPhishingOnServer(const Message& message, std::function<void(std::optional<QString>)> done) = 0;
  virtual void refreshMessages(const AccountID& account, const MailboxID& mailbox) = 0;
  virtual std::vector<MailboxID> mailboxReloadIds(const Message& message) const = 0;
};

class PhishingModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int startupCatchUpCap = 400;
  static constexpr int startupDelayMs = 400;
  // Messages a sync wrote are scanned this many to a pool job, their verdicts stored in one write.
  static constexpr std::size_t storedScansPerJob = 16;
  // Messages the background look asks the store for at a time.
  static constexpr int sweepPage = 256;

  PhishingModel(std::shared_ptr<MailStore> store, QThreadPool& pool, SecuritySettingsStore& settings,
                UrlReputationService& reputation, PhishingModelHost& host, QObject* parent = nullptr);
  ~PhishingModel() override;

  // ---- state ----
  std::optional<PhishingScanFindings> findings(const MessageID& id) const;
  bool isScanInFlight(const MessageID& id) const { return inFlight_.count(id) > 0; }
  struct Progress {
    int scanned = 0;
    int total = 0;
    bool operator==(const Progress&) const = default;
  };
  std::optional<Progress> backgroundScanProgress() const { return progress_; }

  // ---- scans ----
  void enqueuePhishingScansForReceivedMessages(const std::vector<Message>& messages);
  // The same for messages a sync wrote, named by id: each is read from the store, bodies and all,
  // just before its scan, so a large arrival never sits in memory at once. Gone ones are skipped.
  void enqueuePhishingScansForStoredMessages(const std::vector<MessageID>& ids);
  // Every message the sync wrote, once its body is stored: the store names those of each account
  // with the checks on that have a body and no verdict of this scanner yet, a page at a time,
  // and they are scanned on a thread of their own at a lower priority than the sync's and the
  // window's work. Called after each sync pass that wrote and at start-up; a call while a look
  // runs has it look again once it ends. Verdicts are stored; in memory only those that show
  // something or replace a shown one.
  void scanStoredMessagesWithoutVerdict();
  QFuture<void> performPhishingScanIfNeeded(const Message& message);
  QFuture<void> hydratePhishingFindingsFromStore(const Message& message);
  // The reader's road: the stored verdict where it is current, else a scan of the message now
  // (its stored text, else the shown copy where that holds the body), so that a message opened
  // before the background scan came to it shows its warning. A message whose body is nowhere
  // yet is left to the scan that follows its body.
  QFuture<void> showPhishingFindingsOf(const Message& message);
  std::optional<AccountID> accountIdForMailbox(const MailboxID& mailbox) const;

  // ---- background and start-up ----
  void scheduleBackgroundPhishingScanAfterMailboxRefresh(const MailboxID& mailbox);
  void cancelBackgroundPhishingScan();
  void scheduleStartupPhishingCatchUp();
  // The background batch of one mailbox: unread first, newest first, up to `cap`.
  static std::vector<Message> backgroundBatch(std::vector<Message> messages, int cap);
  // The same batch read from the store newest first, a page at a time: the read stops once the
  // batch is known (`cap` unread rows, or every unread row of the folder and enough read ones).
  static std::vector<Message> backgroundBatch(MailStore& store, const MailboxID& mailbox, int cap);
  // Rows a page of that read asks for, at least the cap.
  static constexpr int backgroundPageRows = 200;
  // Scans a batch on the calling thread (a pool thread); returns how many failed. Used by the
  // background run and the benchmark.
  struct BatchHooks {
    std::function<bool()> cancelled;
    std::function<void(int handled)> progress;
    std::function<void(const Message&, const QString& error)> failed;
  };
  static int scanBatch(const std::vector<Message>& batch, MailStore& store, const SecuritySettingsStore& settings,
                       UrlReputationService& reputation, const BatchHooks& hooks);

  // ---- overrides ----
  QFuture<void> markSelectedMessageNotPhishing();
  QFuture<void> markSelectedSenderNotPhishing();
  QFuture<void> revokePhishingNotPhishingRule(const Uuid& id);
  QFuture<void> moveSelectedMessageToJunk();
  QFuture<void> reportSelectedMessageAsPhishing();
  // The same for a given message (a reader acting on the message it shows, never the selection).
  QFuture<void> markMessageNotPhishing(const Message& message);
  QFuture<void> markSenderNotPhishing(const Message& message);
  QFuture<void> moveMessageToJunk(const Message& message);
  QFuture<void> reportMessageAsPhishing(const Message& message);

  // ---- drafts ----
  // The advisory sentence, or nothing; the core runs on the pool.
  QFuture<std::optional<QString>> composeOutboundPhishingAdvisory(const AccountID& account,
                                                                  const std::optional<std::string>& bodyHtml,
                                                                  const std::string& bodyPlain);
  static constexpr const char* advisoryText =
      "This draft may contain deceptive links or sender signals worth a second look. You can still send.";

 signals:
  void findingsChanged(const tovrin_app::MessageID& id);
  void inFlightChanged();
  void backgroundProgressChanged();

 private:
  void setFindings(const MessageID& id, std::optional<PhishingScanFindings> f);
  // Shows findings without counting them as a publication (a stored verdict read back).
  void showFindings(const MessageID& id, std::optional<PhishingScanFindings> f);
  quint64 publicationsOf(const MessageID& id) const;
  void setProgress(std::optional<Progress> p);
  QFuture<std::optional<MailboxID>> spamMailboxId(const AccountID& account);
  QFuture<void> moveToJunk(const Message& message);
  void runQueue(std::shared_ptr<std::vector<Message>> queue, std::size_t next);
  // `background`: on the low-priority thread, publishing only what shows something; `done` once
  // the last job has answered.
  void runStoredQueue(std::shared_ptr<std::vector<MessageID>> queue, std::size_t next, bool background = false,
                      std::function<void()> done = {});
  void sweepAccounts(std::shared_ptr<std::vector<AccountID>> accounts, std::size_t next,
                     std::optional<std::string> after);
  void runCatchUp(std::shared_ptr<std::vector<Message>> candidates, std::size_t next,
                  std::shared_ptr<std::atomic<bool>> cancelled);
  // The scans of `ids` have ended: those asked for meanwhile are asked for again.
  void endFlights(const std::vector<MessageID>& ids);

  std::shared_ptr<MailStore> store_;
  QThreadPool& pool_;
  SecuritySettingsStore& settings_;
  UrlReputationService& reputation_;
  PhishingModelHost& host_;
  std::unordered_map<MessageID, PhishingScanFindings> findings_;
  // How often each message's findings were published (scans, overrides): a stored verdict read
  // before a later publication is not put over it.
  std::unordered_map<MessageID, quint64> publications_;
  std::unordered_set<MessageID> inFlight_;
  // Scans of stored messages asked for while a scan of the same message was under way: asked
  // again once that scan ends, which may have read the message before its text was stored.
  std::unordered_set<MessageID> scanAgain_;
  bool sweeping_ = false;
  bool sweepAgain_ = false;
  std::size_t sweepStored_ = 0;  // verdicts the running look stored
  std::optional<Progress> progress_;
  std::shared_ptr<std::atomic<bool>> backgroundCancelled_;
  std::uint64_t backgroundRun_ = 0;
  std::shared_ptr<std::atomic<bool>> catchUpCancelled_;
  // The background look's one thread; last, so that its jobs end before the rest goes.
  QThreadPool background_;
};

}  // namespace tovrin_app
