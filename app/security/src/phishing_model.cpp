/*
 * Keeps the phishing findings shown for messages and runs the scans behind them. Store reads,
 * scans and rule writes run on thread pools, and their continuations publish the results through
 * this object's maps and signals. Stored messages are judged in slices, either on request or by a
 * background look that pages through the accounts for messages without a verdict. Marks for scans
 * in flight keep these scans from overlapping on one message, and a publication count lets a slow
 * store read give way to a newer result. The mailbox batch scan stands apart: it reports progress
 * and leaves its results in the store.
 */
#include "tovrin_app_security/phishing_model.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "tovrin_app/stored_message.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/memory.hpp"
#include "tovrin_app_security/phishing_engine.hpp"
#include "tovrin_app_security/phishing_scan_service.hpp"
#include "tovrin_app_security/security_settings.hpp"
#include "tovrin_app_security/url_reputation.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/thread_handover.hpp"
#include "tovrin_app/user_text.hpp"

namespace tovrin_app {

namespace {

QFuture<void> ready() { return QtFuture::makeReadyFuture(); }

// The background look yields to the sync's and the window's threads wherever they want the core.
void lowerThisThreadsPriority() {
  // On Linux, setpriority with a thread id changes the nice value of that thread alone. The thread
  // keeps it afterwards, so this is called only in jobs of background_, never in those of pool_.
  // The flag makes it one system call per thread, and a refused call is not tried again.
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}


// The value of a finished future, or the text of its failure.
template <class T>
std::pair<std::optional<T>, QString> outcome(QFuture<T>& f) {
  // result() throws again what the job threw, so a failure arrives here as text. When T is itself
  // an optional, callers test two levels: the outer one is empty on failure, the inner one when
  // the job had nothing to give.
  try {
    return {f.result(), QString()};
  } catch (...) {
    return {std::nullopt, userText(std::current_exception())};
  }
}

// The same body but for the blank space around it, which tidying for display takes away.
bool sameBodyButBlanks(const Message& a, const Message& b) {
  // A missing body counts as an empty one, so it equals a body of blanks alone: both end as an
  // empty view. Blanks inside the text still make a difference.
  const auto same = [](const auto& x, const auto& y) {
    const std::string_view tx = x ? text::trimmed(std::string_view(*x)) : std::string_view();
    const std::string_view ty = y ? text::trimmed(std::string_view(*y)) : std::string_view();
    return tx == ty;
  };
  // Returns a copy, which lives until the comparison below is done; the views taken in same()
  // point into it.
  const auto html = [](const Message& m) {
    return m.bodyHtml ? std::optional<std::string>(m.bodyHtml->str()) : std::optional<std::string>();
  };
  return same(html(a), html(b)) && same(a.bodyPlain, b.bodyPlain);
}

// The lists hold rows without bodies; a verdict is only worth its name on the stored message.
// The scan reads its text only: the source is most of a large message and judged by nothing.
// A row the store cannot give is judged as it is.
Message withStoredBody(MailStore& store, const Message& row) {
  // A row that already carries a body is used as it is, without a store read.
  if (row.hasRenderableBodyInMemory()) return row;
  if (auto stored = storedMessageText(store, row.id)) return *stored;
  return row;
}

}  // namespace

PhishingModel::PhishingModel(std::shared_ptr<MailStore> store, QThreadPool& pool, SecuritySettingsStore& settings,
                             UrlReputationService& reputation, PhishingModelHost& host, QObject* parent)
    : QObject(parent), store_(std::move(store)), pool_(pool), settings_(settings), reputation_(reputation), host_(host) {
  // One thread, so the background look's page reads and scans run one after another and take at
  // most one thread from other work.
  background_.setMaxThreadCount(1);
}

// Raising the flags stops a running batch before its next message. Nothing here waits for jobs on
// pool_, which hold plain pointers to the settings and the reputation service: both must outlive
// those jobs.
PhishingModel::~PhishingModel() {
  if (backgroundCancelled_) backgroundCancelled_->store(true);
  if (catchUpCancelled_) catchUpCancelled_->store(true);
}

std::optional<PhishingScanFindings> PhishingModel::findings(const MessageID& id) const {
  const auto it = findings_.find(id);
  return it == findings_.end() ? std::nullopt : std::optional<PhishingScanFindings>(it->second);
}

// For results that outrank a store read: the count goes up before the change is shown, so a
// hydration that began earlier finds a different number and drops what it read.
void PhishingModel::setFindings(const MessageID& id, std::optional<PhishingScanFindings> f) {
  ++publications_[id];
  showFindings(id, std::move(f));
}

// Shows without counting a publication. No value removes the entry, which differs from storing
// empty findings: an entry, even an empty one, says that the message has an answer, and
// showPhishingFindingsOf then starts no scan. The signal goes out even when nothing changed.
void PhishingModel::showFindings(const MessageID& id, std::optional<PhishingScanFindings> f) {
  if (f)
    findings_[id] = std::move(*f);
  else
    findings_.erase(id);
  emit findingsChanged(id);
}

// A message never published counts as 0; find() is used so that asking adds no entry.
quint64 PhishingModel::publicationsOf(const MessageID& id) const {
  const auto it = publications_.find(id);
  return it == publications_.end() ? 0 : it->second;
}

void PhishingModel::setProgress(std::optional<Progress> p) {
  // An equal value emits nothing, so clearing progress that is already clear is silent.
  if (progress_ == p) return;
  progress_ = p;
  emit backgroundProgressChanged();
}

// ---- scans ----

void PhishingModel::enqueuePhishingScansForReceivedMessages(const std::vector<Message>& messages) {
  // The first copy of each id wins: A, B, A gives A, B. The queue is shared because it has to
  // outlive this call while the scans run.
  auto queue = std::make_shared<std::vector<Message>>();
  std::unordered_set<MessageID> seen;
  for (const Message& m : messages)
    if (seen.insert(m.id).second) queue->push_back(m);
  if (queue->empty()) return;
  runQueue(queue, 0);
}

// One message at a time: the step for next + 1 is tied to the future of the scan before it. A
// message that needs no scan returns a finished future, so the queue moves on.
void PhishingModel::runQueue(std::shared_ptr<std::vector<Message>> queue, std::size_t next) {
  if (next >= queue->size()) return;
  futures::then(this, performPhishingScanIfNeeded((*queue)[next]), [this, queue, next] { runQueue(queue, next + 1); });
}

namespace {

// Each id once, in the order first given.
std::shared_ptr<std::vector<MessageID>> distinctQueue(const std::vector<MessageID>& ids) {
  auto queue = std::make_shared<std::vector<MessageID>>();
  std::unordered_set<MessageID> seen;
  for (const MessageID& id : ids)
    if (seen.insert(id).second) queue->push_back(id);
  return queue;
}

}  // namespace

// Runs on pool_ at normal priority, unlike the background look, which sends its queues to
// background_.
void PhishingModel::enqueuePhishingScansForStoredMessages(const std::vector<MessageID>& ids) {
  runStoredQueue(distinctQueue(ids), 0);
}

// Starts a look over the accounts whose checks are on. Only one look runs at a time; a request
// made meanwhile is remembered in sweepAgain_ and answered when the running look ends. With no
// such account the call returns before sweeping_ is set, so that the next request is not blocked.
void PhishingModel::scanStoredMessagesWithoutVerdict() {
  if (sweeping_) {
    sweepAgain_ = true;  // what the running look has passed may have been stored since
    return;
  }
  auto accounts = std::make_shared<std::vector<AccountID>>();
  for (const Account& a : host_.accounts())
    if (settings_.phishingMasterEnabled(a.id)) accounts->push_back(a.id);
  if (accounts->empty()) return;
  sweeping_ = true;
  sweepAgain_ = false;
  sweepAccounts(accounts, 0, std::nullopt);
}

// One step of the look: reads a page of unjudged messages of account number next, has it judged,
// then calls itself for what follows. A full page leads to the same account with the new cursor, a
// short one to next + 1 with no cursor. An index past the last account ends the look.
void PhishingModel::sweepAccounts(std::shared_ptr<std::vector<AccountID>> accounts, std::size_t next,
                                  std::optional<std::string> after) {
  if (next >= accounts->size()) {
    // The pages and what reading the texts left free in the heaps go back with the look.
    (void)runOnPool(background_, [store = store_] {
      store->releasePageCache();
      giveFreedMemoryBack();
    });
    sweeping_ = false;
    // A look that judged something looks once more: bodies stored behind it while it went on
    // are then judged without waiting for the next sync pass.
    if (std::exchange(sweepStored_, 0) > 0) sweepAgain_ = true;
    // Cleared as it is read, so one request leads to one more look. sweeping_ must already be
    // false here, or the new call would only set sweepAgain_ again and return. The chain ends with
    // a look that had no record to store and met no new request.
    if (std::exchange(sweepAgain_, false)) scanStoredMessagesWithoutVerdict();
    return;
  }
  auto store = store_;
  futures::thenOn(
      this,
      runOnPool(background_,
                [store, account = (*accounts)[next], after] {
                  lowerThisThreadsPriority();
                  std::optional<MailStore::MessagesToJudge> page;
                  try {
                    page = store->messagesWithoutPhishingScan(account, after, sweepPage);
                  } catch (...) {
                    page.reset();  // an unreadable store: this account's look ends
                  }
                  // A failed read becomes an empty page, which the continuation treats like an
                  // account with nothing left.
                  return page.value_or(MailStore::MessagesToJudge{});
                }),
      [this, accounts, next](QFuture<MailStore::MessagesToJudge> f) {
        auto [page, error] = outcome(f);
        if (!page || page->ids.empty()) return sweepAccounts(accounts, next + 1, std::nullopt);
        // Past every one of the page, judged or not: one the scan leaves without a verdict (a
        // message marked not phishing, a failure) waits for the next look.
        std::string last = std::move(page->after);
        // Only a short page proves the account is done. If the messages run out exactly at a
        // page's end, one more read comes back empty and moves the look on.
        const bool full = page->ids.size() >= static_cast<std::size_t>(sweepPage);
        // The next page is asked for in the done callback, after this page's verdicts were
        // written. The cursor is moved in, since the page itself ends with this step.
        runStoredQueue(distinctQueue(page->ids), 0, true, [this, accounts, next, full, last = std::move(last)] {
          if (full)
            sweepAccounts(accounts, next, last);
          else
            sweepAccounts(accounts, next + 1, std::nullopt);
        });
      });
}

namespace {

// One message of a stored queue's job, as its scan left it.
struct StoredScan {
  // failedBefore: the scanner could not judge this text before, which was reported then.
  enum class Outcome { gone, skipped, exempt, scanned, failed, failedBefore };
  MessageID id;
  // The default covers the early exits of the job: a message that has no stored text, or whose
  // text cannot be read, stays gone, and for gone nothing is published or reported.
  Outcome outcome = Outcome::gone;
  PhishingScanFindings findings;
  QString error;
};

}  // namespace

// Judges the queue from next on, slice by slice. The calling thread picks the slice and marks its
// messages in flight, one pool job scans them and writes their records together, and the
// continuation publishes and calls again with next = end. If a job held 20, a queue of 50 would
// run as 0 to 20, 20 to 40 and 40 to 50. done runs after the last slice, or at once for an empty
// queue. Ids must be distinct, which distinctQueue sees to.
void PhishingModel::runStoredQueue(std::shared_ptr<std::vector<MessageID>> queue, std::size_t next, bool background,
                                   std::function<void()> done) {
  if (next >= queue->size()) {
    if (done) done();
    return;
  }
  const std::size_t end = std::min(queue->size(), next + storedScansPerJob);
  // Decided here, as a scan of one message decides them: the account's checks on, and no scan
  // of the message already under way.
  std::vector<StoredScan> jobs;
  std::vector<bool> enabled;
  std::vector<MessageID> started;
  for (std::size_t k = next; k < end; ++k) {
    const MessageID& id = (*queue)[k];
    StoredScan job{id, StoredScan::Outcome::gone, {}, {}};
    const bool on = settings_.phishingMasterEnabled(id.accountId);
    // The insert is test and mark in one. If the message is already marked, the running scan may
    // have started on older text, so scanAgain_ has endFlights judge it once more. A message whose
    // account has the checks off gets no mark, but stays in the slice to be reported as exempt.
    if (on && !inFlight_.insert(id).second) {
      job.outcome = StoredScan::Outcome::skipped;
      scanAgain_.insert(id);
    } else if (on)
      started.push_back(id);
    jobs.push_back(std::move(job));
    enabled.push_back(on);
  }
  if (!started.empty()) emit inFlightChanged();
  auto store = store_;
  auto* settings = &settings_;
  auto* reputation = &reputation_;
  // Carries the count from the pool thread to the continuation beside the job's result, which
  // holds the scans only.
  auto verdictsStored = std::make_shared<std::atomic<std::size_t>>(0);
  futures::thenOn(
      this,
      runOnPool(background ? background_ : pool_,
                [jobs = std::move(jobs), enabled = std::move(enabled), store, settings, reputation, background,
                 stored = verdictsStored]() mutable {
                  if (background) lowerThisThreadsPriority();
                  std::vector<PhishingScanPersistedRecord> toStore;
                  std::vector<std::size_t> scanned;
                  // The store scans the messages on their stored text in one call, where this
                  // side's own signals need no text: read and decoded here, each message's text
                  // was most of the scan's work. One it leaves is read and scanned here.
                  std::vector<std::optional<MailStore::StoredPhishingScan>> made(jobs.size());
                  // The quick path, taken only when this side's own signals need no text. Entries
                  // of made left empty, after a failure or because the path was not taken, are
                  // handled by the loop below.
                  if (!PhishingScanService::finishingReadsText(*settings)) {
                    std::vector<std::size_t> asked;
                    std::vector<MessageID> ids;
                    std::vector<std::string> configs;
                    for (std::size_t k = 0; k < jobs.size(); ++k) {
                      // asked remembers which job each question belongs to. With jobs 0, 1, 2 and
                      // job 1 skipped, asked is {0, 2}, and the second answer goes to made[2].
                      if (jobs[k].outcome == StoredScan::Outcome::skipped || !enabled[k]) continue;
                      asked.push_back(k);
                      ids.push_back(jobs[k].id);
                      configs.push_back(settings->phishingHeuristicConfig(jobs[k].id.accountId).toJson());
                    }
                    std::optional<std::vector<MailStore::StoredPhishingScan>> scans;
                    try {
                      if (!ids.empty()) scans = store->scanStoredMessagesForPhishing(ids, configs);
                    } catch (...) {
                      scans.reset();  // each is read and scanned below
                    }
                    // Answers are matched by position, so a list of another length is dropped
                    // whole; otherwise a verdict could land on the wrong message.
                    if (scans && scans->size() == asked.size())
                      for (std::size_t a = 0; a < asked.size(); ++a) made[asked[a]] = std::move((*scans)[a]);
                  }
                  for (std::size_t k = 0; k < jobs.size(); ++k) {
                    StoredScan& job = jobs[k];
                    if (job.outcome == StoredScan::Outcome::skipped) continue;
                    if (made[k]) {
                      if (!made[k]->found) continue;  // gone
                      std::optional<PhishingScanFindings> findings;
                      try {
                        findings = PhishingScanService::scanForStore(job.id, *made[k], *settings, toStore);
                      } catch (const PhishingScanFailedBefore&) {
                        job.outcome = StoredScan::Outcome::failedBefore;
                        continue;
                      } catch (...) {
                        findings.reset();
                      }
                      // Without findings the job is not failed yet: it goes on to read the text
                      // and scan it here.
                      if (findings) {
                        job.findings = std::move(*findings);
                        job.outcome = StoredScan::Outcome::scanned;
                        scanned.push_back(k);
                        continue;
                      }
                    }
                    std::optional<Message> message;
                    try {
                      message = store->loadMessageText(job.id);
                    } catch (...) {
                      continue;  // unreadable: as if gone
                    }
                    if (!message) continue;
                    // Tested after the load, so empty findings are published only for a message
                    // the store still has.
                    if (!enabled[k]) {
                      job.outcome = StoredScan::Outcome::exempt;
                      continue;
                    }
                    try {
                      // Records gather in toStore rather than being written one by one; the whole
                      // slice is stored by a single call after the loop.
                      job.findings =
                          PhishingScanService::scanForStore(*message, *store, *settings, *reputation, toStore);
                      job.outcome = StoredScan::Outcome::scanned;
                      scanned.push_back(k);
                    } catch (const PhishingScanFailedBefore&) {
                      job.outcome = StoredScan::Outcome::failedBefore;
                    } catch (...) {
                      job.outcome = StoredScan::Outcome::failed;
                      job.error = userText(std::current_exception());
                    }
                  }
                  stored->store(toStore.size());
                  try {
                    if (!toStore.empty()) store->upsertPhishingScanResults(toStore);
                  } catch (...) {
                    // The write covers the slice as a whole, so its failure turns every message
                    // scanned in this slice into a failed one: no verdict is shown that the store
                    // did not take. Exempt messages keep their outcome, as they had nothing to
                    // write.
                    const QString error = userText(std::current_exception());
                    for (const std::size_t k : scanned) {
                      jobs[k].outcome = StoredScan::Outcome::failed;
                      jobs[k].error = error;
                    }
                  }
                  return jobs;
                }),
      [this, queue, end, started = std::move(started), background, done = std::move(done), verdictsStored](
          QFuture<std::vector<StoredScan>> f) mutable {
        // If the job itself threw, nothing is published, but the marks below are still cleared and
        // the queue goes on with the next slice.
        auto [finished, error] = outcome(f);
        // Added up over all slices and pages of the look; the end of the look reads the sum to
        // decide on another round.
        if (background) sweepStored_ += verdictsStored->load();
        if (finished)
          for (StoredScan& job : *finished) {
            if (job.outcome == StoredScan::Outcome::exempt)
              setFindings(job.id, PhishingScanFindings::empty());
            else if (job.outcome == StoredScan::Outcome::scanned) {
              // The background look stores what it finds; in memory it keeps only what shows
              // something or replaces what is shown: the reader reads the rest from the store.
              if (!background || job.findings != PhishingScanFindings::empty() || findings_.count(job.id))
                setFindings(job.id, std::move(job.findings));
            } else if (job.outcome == StoredScan::Outcome::failed)
              host_.setLastError(QStringLiteral("Phishing scan failed: ") + job.error);
          }
        // Cleared after the results are published, as a step of its own.
        if (!started.empty())
          QMetaObject::invokeMethod(
              this, [this, started = std::move(started)] { endFlights(started); }, Qt::QueuedConnection);
        // This call comes before the queued endFlights. The next slice does not run into the marks
        // still set, because no id occurs twice in a queue.
        runStoredQueue(queue, end, background, std::move(done));
      });
}

// Scans one message as given, on pool_, and publishes the result. With the account's checks off it
// publishes empty findings at once. If a scan of the message is already under way, it returns a
// finished future without waiting for that scan, and unlike the stored queue it asks for no second
// pass.
QFuture<void> PhishingModel::performPhishingScanIfNeeded(const Message& message) {
  if (!settings_.phishingMasterEnabled(message.accountId)) {
    setFindings(message.id, PhishingScanFindings::empty());
    return ready();
  }
  if (inFlight_.count(message.id)) return ready();
  inFlight_.insert(message.id);
  emit inFlightChanged();
  auto store = store_;
  auto* settings = &settings_;
  auto* reputation = &reputation_;
  return futures::thenOn(
      this,
      runOnPool(pool_,
                [message, store, settings, reputation]() -> std::optional<PhishingScanFindings> {
                  try {
                    return PhishingScanService::scanAndPersist(message, *store, *settings, *reputation);
                  } catch (const PhishingScanFailedBefore&) {
                    return std::nullopt;  // reported when it failed; tried again once its text changes
                  }
                }),
      [this, id = message.id](QFuture<std::optional<PhishingScanFindings>> f) {
        auto [found, error] = outcome(f);
        // Three cases: no outer value is a failure and is reported, an inner value is published,
        // and an empty inner value (failed before on the same text) changes nothing.
        if (!found)
          host_.setLastError(QStringLiteral("Phishing scan failed: ") + error);
        else if (*found)
          setFindings(id, **found);
        // Cleared after the result is published, as a step of its own.
        QMetaObject::invokeMethod(this, [this, id] { endFlights({id}); }, Qt::QueuedConnection);
      });
}

// Takes the marks off and starts again what was asked for in the meantime. The new queue starts
// after the loop, when all the ids are unmarked; started earlier, it could find one still in
// flight and skip it. The second pass runs on pool_, even if the first belonged to the background
// look.
void PhishingModel::endFlights(const std::vector<MessageID>& ids) {
  std::vector<MessageID> again;
  for (const MessageID& id : ids) {
    inFlight_.erase(id);
    if (scanAgain_.erase(id) > 0) again.push_back(id);
  }
  emit inFlightChanged();
  if (!again.empty()) runStoredQueue(distinctQueue(again), 0);
}

// Shows the verdict the store holds for the message, if it is still current, and never scans. The
// result passes through showFindings, so "no verdict" takes away an entry shown before.
QFuture<void> PhishingModel::hydratePhishingFindingsFromStore(const Message& message) {
  // Taken before the read starts. If it is 3 here and a scan publishes meanwhile, it is 4 when the
  // read comes back, and the read's result is dropped.
  const quint64 asked = publicationsOf(message.id);
  auto store = store_;
  auto* settings = &settings_;
  auto* reputation = &reputation_;
  return futures::thenOn(
      this,
      runOnPool(pool_,
                [message, store, settings, reputation] {
                  auto found =
                      PhishingScanService::loadPersistedFindingsIfCurrent(message, *store, *settings, *reputation);
                  if (found || !message.hasRenderableBodyInMemory()) return found;
                  // A shown copy's body is tidied for display (its blank ends trimmed); the
                  // verdict may have been made on the body as the store keeps it.
                  const auto stored = storedMessageText(*store, message.id);
                  // A second lookup pays only if the stored body differs from the one just tried,
                  // and is valid only if blanks at the ends are the whole difference: a verdict on
                  // other text must not be shown for this message.
                  if (stored && (stored->bodyHtml != message.bodyHtml || stored->bodyPlain != message.bodyPlain) &&
                      sameBodyButBlanks(*stored, message))
                    found =
                        PhishingScanService::loadPersistedFindingsIfCurrent(*stored, *store, *settings, *reputation);
                  return found;
                }),
      [this, id = message.id, asked](QFuture<std::optional<PhishingScanFindings>> f) {
        auto [loaded, error] = outcome(f);
        if (!error.isEmpty()) return;  // a failed load changes nothing
        // A scan or an override published while the store was read knows better: the read may
        // predate its write.
        if (publicationsOf(id) != asked) return;
        // Not counted as a publication, so one store read does not make another that runs beside
        // it look outdated.
        showFindings(id, *loaded);
      });
}

// Goes from cheap to costly: the stored verdict, then a body to judge, then a scan. The returned
// future finishes on each of these paths, also when there is nothing to show.
QFuture<void> PhishingModel::showPhishingFindingsOf(const Message& message) {
  auto promise = futures::startedPromise<void>();
  // Takes a settled future of whatever type and does not look at its result, so a failed step ends
  // the promise like a successful one.
  const auto finish = [promise](auto&) {
    handover::sent();
    promise->finish();
  };
  futures::whenSettled(this, hydratePhishingFindingsFromStore(message), [this, message, finish](QFuture<void>& read) {
    // Empty findings count as an entry too: a message judged without signals is not scanned again
    // here.
    if (findings_.count(message.id)) return finish(read);  // current, or published meanwhile
    auto store = store_;
    futures::whenSettled(this,
                         runOnPool(pool_,
                                   [store, message]() -> std::optional<Message> {
                                     // The store's copy comes first, since the message at hand may
                                     // be tidied for display; its own body serves only when the
                                     // store has none.
                                     if (auto stored = storedMessageText(*store, message.id);
                                         stored && stored->hasRenderableBodyInMemory())
                                       return stored;
                                     if (message.hasRenderableBodyInMemory()) return message;
                                     return std::nullopt;
                                   }),
                         [this, finish](QFuture<std::optional<Message>>& looked) {
                           auto [withBody, error] = outcome(looked);
                           // Without a body there is no scan, so no verdict is made on the headers
                           // alone.
                           if (!withBody || !*withBody) return finish(looked);
                           futures::whenSettled(this, performPhishingScanIfNeeded(**withBody), finish);
                         });
  });
  return promise->future();
}

// Searches the cached mailboxes only; for a mailbox not among them there is no answer, and the
// background scan of it does not start.
std::optional<AccountID> PhishingModel::accountIdForMailbox(const MailboxID& mailbox) const {
  for (const Account& a : host_.accounts())
    for (const Mailbox& m : host_.cachedMailboxes(a.id))
      if (m.id == mailbox) return a.id;
  return std::nullopt;
}

// ---- background and start-up ----

std::vector<Message> PhishingModel::backgroundBatch(std::vector<Message> messages, int cap) {
  // Unread messages come first, each group newest first. With a cap of 5, 3 unread and 10 read
  // give the 3 unread and the 2 newest read; 7 unread give the 5 newest unread and no read ones.
  // The stable sort keeps the given order for equal times.
  const auto newestFirst = [](const Message& a, const Message& b) { return a.receivedAt > b.receivedAt; };
  std::vector<Message> unread, read;
  for (Message& m : messages) (m.flags.count(MessageFlag::read) ? read : unread).push_back(std::move(m));
  std::stable_sort(unread.begin(), unread.end(), newestFirst);
  std::stable_sort(read.begin(), read.end(), newestFirst);
  std::vector<Message> batch = std::move(unread);
  for (Message& m : read) {
    if (static_cast<int>(batch.size()) >= cap) break;
    batch.push_back(std::move(m));
  }
  if (static_cast<int>(batch.size()) > cap) batch.resize(static_cast<std::size_t>(cap));
  return batch;
}

// Builds the same batch without loading the whole folder: it reads pages, keeps at most cap rows
// of each kind, and leaves the final order and cut to the other overload.
std::vector<Message> PhishingModel::backgroundBatch(MailStore& store, const MailboxID& mailbox, int cap) {
  if (cap < 1) return {};
  const auto want = static_cast<std::size_t>(cap);
  const std::int64_t pageRows = std::max(cap, backgroundPageRows);
  // The folder's kept count says when every unread row has been seen; an old unread row far down
  // still keeps the read going, but never more than `cap` rows of each kind are held.
  const std::int64_t unreadInFolder = store.messageCounts(mailbox, std::nullopt).unread;
  std::vector<Message> unread, read;
  std::optional<DisplayListCursor> after;
  while (true) {
    std::vector<Message> page = store.listMessagesForDisplayPage(mailbox, pageRows, after);
    // The cursor is taken from the last row before the loop below moves the rows out of the page.
    if (!page.empty()) after = DisplayListCursor::after(page.back());
    const bool last = static_cast<std::int64_t>(page.size()) < pageRows;
    for (Message& m : page) {
      auto& side = m.flags.count(MessageFlag::read) ? read : unread;
      if (side.size() < want) side.push_back(std::move(m));
    }
    // With cap unread rows in hand, read rows have no place left in the batch, so there is no need
    // to go further.
    if (last || unread.size() >= want) break;
    // With a cap of 20 and 3 unread in the folder, reading stops once those 3 and at least 17 read
    // rows are held. Both tests are needed: the first alone could leave the batch short, the
    // second could miss an unread row further down.
    if (static_cast<std::int64_t>(unread.size()) >= unreadInFolder && unread.size() + read.size() >= want) break;
  }
  for (Message& m : read) unread.push_back(std::move(m));
  return backgroundBatch(std::move(unread), cap);
}

// Scans the batch one by one on the calling thread, writes each result to the store and returns
// the number of failures. Cancelling takes effect between messages; a scan already begun runs to
// its end. Each hook may be left unset.
int PhishingModel::scanBatch(const std::vector<Message>& batch, MailStore& store, const SecuritySettingsStore& settings,
                             UrlReputationService& reputation, const BatchHooks& hooks) {
  int failures = 0;
  int handled = 0;
  for (const Message& m : batch) {
    if (hooks.cancelled && hooks.cancelled()) break;
    try {
      // The batch is list rows, which hold no bodies: the scan judges each by its stored copy,
      // read one at a time.
      PhishingScanService::scanAndPersist(m, store, settings, reputation);
    } catch (const PhishingScanFailedBefore&) {
      // Told when it failed; its text has not changed since.
    } catch (const std::exception& e) {
      // A failure is counted and reported, and the batch goes on with the next message.
      ++failures;
      if (hooks.failed) hooks.failed(m, QString::fromUtf8(e.what()));
    }
    // Counts failed messages as well, so that progress reaches the total unless the run is
    // cancelled.
    ++handled;
    if (hooks.progress) hooks.progress(handled);
  }
  return failures;
}

void PhishingModel::scheduleBackgroundPhishingScanAfterMailboxRefresh(const MailboxID& mailbox) {
  if (!settings_.backgroundPhishingScanEnabled() ||
      settings_.phishingScanScope() != PhishingScanScope::backgroundRecentMailbox)
    return;
  const auto account = accountIdForMailbox(mailbox);
  if (!account) return;
  // A new refresh replaces the running scan, whichever mailbox that one was for.
  if (backgroundCancelled_) backgroundCancelled_->store(true);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  backgroundCancelled_ = cancelled;
  // The flag and the number do different work: the flag stops the old run's scanning, the number
  // silences progress it has already queued. A step posted by run 4 that arrives after run 5 has
  // started is dropped.
  const std::uint64_t run = ++backgroundRun_;
  QPointer<PhishingModel> self(this);
  // Progress and log lines go to the GUI thread; a run that was replaced writes nothing.
  const auto post = [self, run](std::function<void(PhishingModel&)> step) {
    QMetaObject::invokeMethod(
        self.data(),
        handover::Sent([self, run, step] {
          if (self && self->backgroundRun_ == run) step(*self);
        }),
        Qt::QueuedConnection);
  };
  auto store = store_;
  auto* settings = &settings_;
  auto* reputation = &reputation_;
  runOnPool(pool_, [post, self, store, settings, reputation, mailbox, cancelled, accountId = *account] {
    if (!settings->phishingMasterEnabled(accountId)) {
      // Cleared even though this run showed nothing: the steps of a replaced run are dropped, its
      // final clearing included, so its last progress would otherwise stay on display. The same
      // holds for an empty batch below.
      post([](PhishingModel& m) { m.setProgress(std::nullopt); });
      return;
    }
    const int cap = settings->phishingBackgroundMaxMessagesPerRun();
    std::vector<Message> batch;
    try {
      batch = backgroundBatch(*store, mailbox, cap);
    } catch (const std::exception&) {
      batch.clear();  // an unreadable mailbox scans nothing
    }
    const int total = static_cast<int>(batch.size());
    if (total == 0) {
      post([](PhishingModel& m) { m.setProgress(std::nullopt); });
      return;
    }
    post([total](PhishingModel& m) { m.setProgress(Progress{0, total}); });
    BatchHooks hooks;
    hooks.cancelled = [cancelled] { return cancelled->load(); };
    // Called on the pool thread; post carries the change over to the GUI thread, where progress_
    // is kept.
    hooks.progress = [post, total](int handled) {
      post([handled, total](PhishingModel& m) { m.setProgress(Progress{handled, total}); });
    };
    hooks.failed = [self](const Message& m, const QString& error) {
      const QString text = QStringLiteral("Background phishing scan failed for ") +
                           QString::fromStdString(m.id.storageKey()).left(24) + QStringLiteral(": ") + error;
      QMetaObject::invokeMethod(
          self.data(),
          [self, text] {
            if (self) self->host_.log(AppLogLevel::warning, QStringLiteral("phishing.bg"), text);
          },
          Qt::QueuedConnection);
    };
    // Runs outside the in-flight marks and does not touch findings_: the verdicts reach the reader
    // through the store.
    scanBatch(batch, *store, *settings, *reputation, hooks);
    post([](PhishingModel& m) { m.setProgress(std::nullopt); });
  });
}

// Raising the run number matters as much as the flag: a progress step already queued would
// otherwise arrive after the clearing and show the stopped scan again.
void PhishingModel::cancelBackgroundPhishingScan() {
  if (backgroundCancelled_) backgroundCancelled_->store(true);
  backgroundCancelled_.reset();
  ++backgroundRun_;
  setProgress(std::nullopt);
}

// Waits startupDelayMs before it looks at the cached messages. Calling it again cancels the
// earlier catch-up, whether its timer is still waiting or its queue already running, as both watch
// the same flag. The timer is bound to this object and does not fire once the object is gone.
void PhishingModel::scheduleStartupPhishingCatchUp() {
  if (catchUpCancelled_) catchUpCancelled_->store(true);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  catchUpCancelled_ = cancelled;
  QTimer::singleShot(startupDelayMs, this, [this, cancelled] {
    if (cancelled->load()) return;
    auto candidates = std::make_shared<std::vector<Message>>();
    std::unordered_set<MessageID> seen;
    for (Message& m : host_.cachedMessages())
      if (seen.insert(m.id).second) candidates->push_back(std::move(m));
    // Sorted before the cut, so the cap keeps the newest messages.
    std::stable_sort(candidates->begin(), candidates->end(),
                     [](const Message& a, const Message& b) { return a.receivedAt > b.receivedAt; });
    if (candidates->size() > static_cast<std::size_t>(startupCatchUpCap)) candidates->resize(startupCatchUpCap);
    runCatchUp(candidates, 0, cancelled);
  });
}

// Handles one candidate per round: a current stored verdict is published, a message with a body
// but no verdict is scanned, and one without a body is passed over. Each path goes on with next +
// 1, and the last round hands over to the background look. The flag is read at the start of every
// round.
void PhishingModel::runCatchUp(std::shared_ptr<std::vector<Message>> candidates, std::size_t next,
                               std::shared_ptr<std::atomic<bool>> cancelled) {
  while (next < candidates->size() && !cancelled->load() &&
         !settings_.phishingMasterEnabled((*candidates)[next].accountId))
    ++next;  // accounts with the checks off get no entry
  if (next >= candidates->size() || cancelled->load()) {
    // Then what an earlier run stored and did not get to judge (it was stopped, or it stored
    // more than it named), in the background.
    if (!cancelled->load()) scanStoredMessagesWithoutVerdict();
    return;
  }
  const Message row = (*candidates)[next];
  auto store = store_;
  auto* settings = &settings_;
  auto* reputation = &reputation_;
  using Looked = std::pair<Message, std::optional<PhishingScanFindings>>;
  futures::thenOn(
      this,
      runOnPool(pool_,
                [row, store, settings, reputation]() -> Looked {
                  Message message = withStoredBody(*store, row);
                  auto found =
                      PhishingScanService::loadPersistedFindingsIfCurrent(message, *store, *settings, *reputation);
                  return {std::move(message), std::move(found)};
                }),
      [this, row, candidates, next, cancelled](QFuture<Looked> f) {
        auto [looked, error] = outcome(f);
        // The error is tested first, because looked holds no value after a failed read.
        if (error.isEmpty() && looked->second) {
          setFindings(row.id, *looked->second);
          runCatchUp(candidates, next + 1, cancelled);
          return;
        }
        // A row whose body is not stored yet is judged by the background look once it is: a
        // verdict on its headers would stand in for the one its body earns.
        const Message& judged = error.isEmpty() ? looked->first : row;
        if (!judged.hasRenderableBodyInMemory()) return runCatchUp(candidates, next + 1, cancelled);
        futures::then(this, performPhishingScanIfNeeded(judged),
                      [this, candidates, next, cancelled] { runCatchUp(candidates, next + 1, cancelled); });
      });
}

// ---- overrides ----

QFuture<std::optional<MailboxID>> PhishingModel::spamMailboxId(const AccountID& account) {
  auto store = store_;
  return runOnPool(pool_, [store, account]() -> std::optional<MailboxID> {
    std::vector<Mailbox> boxes;
    try {
      boxes = store->listMailboxes(account);
    } catch (const std::exception&) {
      return std::nullopt;  // counts as having no junk folder
    }
    // The first mailbox with the spam role wins, in the order the store lists them; its name plays
    // no part.
    for (const Mailbox& m : boxes)
      if (m.role == MailboxRole::spam) return m.id;
    return std::nullopt;
  });
}

QFuture<void> PhishingModel::markSelectedMessageNotPhishing() {
  const auto selected = host_.selectedMessage();
  if (!selected) return ready();
  return markMessageNotPhishing(*selected);
}

// The rule is written first, and the warning disappears only once that has worked. A failed write
// leaves the findings as they were and sets an error. Empty findings go through setFindings, so a
// store read begun earlier cannot bring the old warning back.
QFuture<void> PhishingModel::markMessageNotPhishing(const Message& message) {
  const std::optional<Message> selected = message;
  auto store = store_;
  return futures::thenOn(
      this, runOnPool(pool_, [store, m = *selected] { store->insertPhishingNotPhishingRule(m.accountId, m.id); }),
      [this, id = selected->id](QFuture<void> f) {
        const auto failure = futures::failureOf(f);
        const QString error = failure ? userText(failure) : QString();
        if (error.isEmpty())
          setFindings(id, PhishingScanFindings::empty());
        else
          host_.setLastError(QStringLiteral("Could not save \u201cnot phishing\u201d rule: ") + error);
      });
}

QFuture<void> PhishingModel::markSelectedSenderNotPhishing() {
  const auto selected = host_.selectedMessage();
  if (!selected) return ready();
  return markSenderNotPhishing(*selected);
}

// Saves a rule for the sender's address within the message's account, then clears the findings of
// this one message.
QFuture<void> PhishingModel::markSenderNotPhishing(const Message& message) {
  const std::optional<Message> selected = message;
  const std::string sender = QString::fromStdString(selected->from.email).trimmed().toLower().toStdString();
  if (sender.empty()) return ready();
  auto store = store_;
  return futures::thenOn(this,
                         runOnPool(pool_, [store, account = selected->accountId,
                                           sender] { store->insertPhishingNotPhishingSender(account, sender); }),
                         [this, id = selected->id](QFuture<void> f) {
                           const auto failure = futures::failureOf(f);
                           const QString error = failure ? userText(failure) : QString();
                           if (error.isEmpty())
                             setFindings(id, PhishingScanFindings::empty());
                           else
                             host_.setLastError(QStringLiteral("Could not save sender rule: ") + error);
                         });
}

QFuture<void> PhishingModel::revokePhishingNotPhishingRule(const Uuid& id) {
  auto store = store_;
  // Success changes nothing on display; only a failure is reported.
  return futures::thenOn(this, runOnPool(pool_, [store, id] { store->deletePhishingNotPhishingRule(id); }),
                         [this](QFuture<void> f) {
                           const auto failure = futures::failureOf(f);
                           const QString error = failure ? userText(failure) : QString();
                           if (!error.isEmpty()) host_.setLastError(QStringLiteral("Could not revoke rule: ") + error);
                         });
}

// The folder is looked up first and the move follows on this object's side. Without a junk folder
// the message stays where it is and the user is told.
QFuture<void> PhishingModel::moveToJunk(const Message& message) {
  return futures::then(this, spamMailboxId(message.accountId), [this, message](std::optional<MailboxID> junk) {
    if (!junk) {
      host_.setLastError(QStringLiteral("No Spam folder was found for this account."));
      return;
    }
    host_.moveMessagesLocally({message}, *junk);
  });
}

QFuture<void> PhishingModel::moveSelectedMessageToJunk() {
  const auto selected = host_.selectedMessage();
  if (!selected) return ready();
  return moveMessageToJunk(*selected);
}

QFuture<void> PhishingModel::moveMessageToJunk(const Message& message) { return moveToJunk(message); }

QFuture<void> PhishingModel::reportSelectedMessageAsPhishing() {
  const auto selected = host_.selectedMessage();
  if (!selected) return ready();
  return reportMessageAsPhishing(*selected);
}

// Only a Microsoft Graph account reports to the server; for other providers, or an account the
// host does not list, this is a plain move to junk. Otherwise the message leaves the display at
// once, moves locally, is reported, and the folders concerned are refreshed after the server's
// answer.
QFuture<void> PhishingModel::reportMessageAsPhishing(const Message& message) {
  host_.setLastError(std::nullopt);
  const auto accounts = host_.accounts();
  const auto account = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == message.accountId; });
  if (account == accounts.end() || account->providerType != ProviderType::microsoftGraph) return moveToJunk(message);

  setFindings(message.id, std::nullopt);
  host_.deselect(message.id);
  // Asked before the local move, while the message is still in its old place.
  const std::vector<MailboxID> reload = host_.mailboxReloadIds(message);
  return futures::then(this, spamMailboxId(message.accountId), [this, message, reload](std::optional<MailboxID> junk) {
    // A missing junk folder skips the local move only; the report is sent all the same.
    if (junk) host_.moveReportedMessageLocally(message, *junk);
    QPointer<PhishingModel> self(this);
    host_.reportPhishingOnServer(message, [self, message, reload](std::optional<QString> error) {
      // The answer may come after this object is gone, hence the guarded pointer, tested here and
      // again after the second folder lookup.
      if (!self) return;
      if (error) {
        self->host_.setLastError(QStringLiteral("Could not report phishing to Microsoft: ") + *error);
        return;
      }
      futures::then(self.data(), self->spamMailboxId(message.accountId),
                    [self, message, reload](std::optional<MailboxID> junk) {
                      if (!self) return;
                      std::vector<MailboxID> targets = reload;
                      // Adds the junk folder unless it is in the list already, so it is not
                      // refreshed twice.
                      if (junk && std::find(targets.begin(), targets.end(), *junk) == targets.end())
                        targets.push_back(*junk);
                      for (const MailboxID& m : targets) self->host_.refreshMessages(message.accountId, m);
                    });
    });
  });
}

// ---- drafts ----

QFuture<std::optional<QString>> PhishingModel::composeOutboundPhishingAdvisory(const AccountID& account,
                                                                               const std::optional<std::string>& bodyHtml,
                                                                               const std::string& bodyPlain) {
  // With the account's checks off the answer is ready at once and empty, and the draft is not
  // scanned.
  if (!settings_.phishingMasterEnabled(account)) return QtFuture::makeReadyFuture(std::optional<QString>());
  std::string sender;
  for (const Account& a : host_.accounts())
    if (a.id == account) {
      sender = a.emailAddress;
      break;
    }
  // The draft is dressed as a message from the account's own address, which stays empty if the
  // account is not found. It goes straight to the engine: nothing is stored, no reputation service
  // is asked and no findings are published.
  Message draft(account, "compose-local");
  draft.from = MailAddress{std::nullopt, sender};
  if (bodyHtml) draft.bodyHtml = SharedText(*bodyHtml);
  draft.bodyPlain = bodyPlain;
  draft.receivedAt = AppClock::now();
  // Read here and copied into the job together with the draft, so the job needs nothing of this
  // object.
  const PhishingHeuristicConfig config = settings_.phishingHeuristicConfig(account);
  return runOnPool(pool_, [draft, config]() -> std::optional<QString> {
    try {
      // Any severity above none gives the same fixed text; the signals behind it are not passed
      // on.
      if (PhishingHeuristicsEngine::analyze(draft, config).severity != PhishingSeverity::none)
        return QString::fromLatin1(advisoryText);
    } catch (const PhishingAnalysisError&) {
      // No findings, no advisory: sending is never held up by the scanner.
    }
    return std::nullopt;
  });
}

}  // namespace tovrin_app
