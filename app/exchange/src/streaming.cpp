/*
 * Keeps an EWS streaming subscription alive on a background thread and reports mailbox events
 * through callbacks. Each pass of run() fetches credentials, ends the previous subscription,
 * subscribes again and then reads the stream until it closes or fails. Raw chunks go through
 * EwsStreamReader, which cuts them into complete envelopes and parses each into events, a
 * connection status or a fault. Failures lead to a growing pause, except cancellation and a
 * refused sign-in, which end the loop. Two cancel tokens divide shutdown: loopCancel_ ends the
 * loop, and exitCancel_ cuts short the final unsubscribe.
 */
#include "tovrin_app_exchange/streaming.hpp"

#include <QXmlStreamReader>
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "tovrin_app/text.hpp"
#include "tovrin_app_exchange/xml_scan.hpp"

namespace tovrin_app {

namespace {

constexpr std::chrono::milliseconds kFirstPause(1000);
constexpr std::chrono::milliseconds kLongestPause(120000);
// Serves both as the lookup table for eventType() and as the delivery order of event types within
// one notification. A type left out here would not be recognised in the stream.
constexpr std::array<EwsNotificationEventType, 7> kEventOrder{
    EwsNotificationEventType::newMail,        EwsNotificationEventType::created, EwsNotificationEventType::deleted,
    EwsNotificationEventType::modified,       EwsNotificationEventType::moved,   EwsNotificationEventType::copied,
    EwsNotificationEventType::freeBusyChanged};
// Entries must be lower case, because lookups lower the folder reference first.
const std::set<std::string> kDistinguished{"inbox",     "sentitems", "drafts",   "deleteditems",
                                           "junkemail", "calendar",  "contacts", "tasks"};

std::optional<EwsNotificationEventType> eventType(std::string_view name) {
  for (auto type : kEventOrder)
    if (rawValue(type) == name) return type;
  return std::nullopt;
}

// Matching ignores the prefix, so "t:ItemId" and "ItemId" both give "ItemId".
std::string localName(QStringView qualified) {
  const qsizetype colon = qualified.lastIndexOf(':');
  return (colon < 0 ? qualified : qualified.mid(colon + 1)).toString().toStdString();
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':';
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

class SystemClock final : public StreamingClock {
 public:
  bool sleepFor(std::chrono::milliseconds duration, const http::CancelToken& cancel) override {
    // Shared with the wake: a cancel on another thread may still run it after this sleep has
    // seen the cancel and returned.
    struct Wake {
      std::mutex lock;
      std::condition_variable woken;
    };
    auto wake = std::make_shared<Wake>();
    // Subscribing comes before the wait, and the predicate is tested before blocking, so a token
    // cancelled earlier or in between ends the sleep at once.
    const int id = const_cast<http::CancelToken&>(cancel).subscribe([wake] {
      { std::lock_guard<std::mutex> guard(wake->lock); }
      wake->woken.notify_all();
    });
    {
      std::unique_lock<std::mutex> guard(wake->lock);
      wake->woken.wait_for(guard, duration, [&] { return cancel.isCancelled(); });
    }
    const_cast<http::CancelToken&>(cancel).unsubscribe(id);
    // False means cancelled, even if the full duration had also passed.
    return !cancel.isCancelled();
  }
  double random() override {
    // One clock is shared by all users of systemStreamingClock(), and drawing a number changes the
    // engine's state.
    std::lock_guard<std::mutex> guard(lock_);
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine_);
  }

 private:
  std::mutex lock_;
  std::mt19937 engine_{std::random_device{}()};
};

}  // namespace

// These strings are the element names used in EWS notifications and are compared with the parsed
// tags, so they are protocol text rather than display text.
std::string_view rawValue(EwsNotificationEventType type) {
  switch (type) {
    case EwsNotificationEventType::newMail:
      return "NewMailEvent";
    case EwsNotificationEventType::created:
      return "CreatedEvent";
    case EwsNotificationEventType::deleted:
      return "DeletedEvent";
    case EwsNotificationEventType::modified:
      return "ModifiedEvent";
    case EwsNotificationEventType::moved:
      return "MovedEvent";
    case EwsNotificationEventType::copied:
      return "CopiedEvent";
    case EwsNotificationEventType::freeBusyChanged:
      return "FreeBusyChangedEvent";
  }
  return "";
}

std::shared_ptr<StreamingClock> systemStreamingClock() {
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

// Chunks may split the data anywhere. A chunk holding one and a half envelopes yields one result,
// and the half stays in buffer_ for the next call.
std::vector<EwsStreamEnvelope> EwsStreamReader::feed(const QByteArray& bytes) {
  std::vector<EwsStreamEnvelope> out;
  buffer_.append(bytes);
  static const QByteArray marker("Envelope>");
  while (true) {
    const qsizetype at = buffer_.indexOf(marker, scanned_);
    if (at < 0) {
      // The next search starts where a marker could still begin.
      scanned_ = std::max<qsizetype>(0, buffer_.size() - marker.size());
      // Tested after complete envelopes have been removed, so the limit applies to the unfinished
      // remainder and keeps an answer that never ends from filling memory.
      if (buffer_.size() > static_cast<qsizetype>(kMaxEnvelopeBytes))
        throw EwsError::parseFailed("EWS streaming: an answer grew past its size limit");
      return out;
    }
    // An end tag: "</", an optional prefix, then "Envelope>".
    qsizetype j = at - 1;
    while (j >= 0 && isNameChar(buffer_[j]) && at - j < 64) --j;
    // The marker must follow the slash directly or come after a colon. That rejects the start tag
    // "<s:Envelope>" and names that merely end in the word, such as "</MyEnvelope>".
    const bool endTag = j >= 1 && buffer_[j] == '/' && buffer_[j - 1] == '<' && (j + 1 == at || buffer_[at - 1] == ':');
    if (!endTag) {
      scanned_ = at + marker.size();
      continue;
    }
    const qsizetype end = at + marker.size();
    out.push_back(parseEnvelope(buffer_.left(end)));
    buffer_.remove(0, end);
    // Offsets referred to the bytes just removed, so the search restarts at the front of what is
    // left.
    scanned_ = 0;
  }
}

EwsStreamEnvelope EwsStreamReader::parseEnvelope(const QByteArray& raw) {
  EwsStreamEnvelope out;
  // Skips anything before the first tag, such as line breaks between envelopes, because an XML
  // declaration is only legal at the very start.
  const qsizetype start = raw.indexOf('<');
  QXmlStreamReader reader(start < 0 ? QByteArray() : raw.mid(start));
  // Prefixes are stripped by localName(), so the parser need not resolve them.
  reader.setNamespaceProcessing(false);
  std::map<EwsNotificationEventType, std::vector<EwsNotificationEvent>> grouped;
  std::optional<EwsNotificationEvent> event;
  std::optional<std::string> parentFolder, folder;
  bool inNotification = false, sawFault = false, errorResponse = false;
  std::optional<std::string> faultString, responseCode, messageText;
  QString text;
  // Emits a finished notification's events grouped by type. Created, NewMail, Created arrives as
  // NewMail, Created, Created; events of the same type keep their order.
  auto flushNotification = [&] {
    for (auto type : kEventOrder) {
      auto& list = grouped[type];
      out.events.insert(out.events.end(), list.begin(), list.end());
      list.clear();
    }
  };
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      const std::string name = localName(reader.qualifiedName());
      // Clearing at each start and end tag leaves only a leaf element's own characters in text,
      // without whitespace from around its siblings.
      text.clear();
      if (reader.attributes().value(QStringLiteral("ResponseClass")) == QLatin1String("Error")) errorResponse = true;
      if (name == "Fault") sawFault = true;
      if (name == "Notification") inNotification = true;
      if (!inNotification) continue;
      // An event opens only when none is open, and just inside a Notification, so equal names
      // elsewhere in the envelope are ignored.
      if (auto type = eventType(name); type && !event) {
        event = EwsNotificationEvent{*type, {}, {}, {}};
        parentFolder.reset();
        folder.reset();
      } else if (event) {
        const QString id = reader.attributes().value(QStringLiteral("Id")).toString();
        if (!id.isEmpty()) {
          // The first non-empty id of each kind wins; later ones in the same event do not
          // overwrite it.
          if (name == "ParentFolderId" && !parentFolder) parentFolder = id.toStdString();
          if (name == "FolderId" && !folder) folder = id.toStdString();
          if (name == "ItemId" && !event->itemId) event->itemId = id.toStdString();
        }
      }
    } else if (reader.isCharacters()) {
      text += reader.text();
    } else if (reader.isEndElement()) {
      const std::string name = localName(reader.qualifiedName());
      if (name == "faultstring") faultString = text.trimmed().toStdString();
      if (name == "ResponseCode") responseCode = text.trimmed().toStdString();
      if (name == "MessageText") messageText = text.trimmed().toStdString();
      if (name == "ConnectionStatus") out.connectionStatus = text.trimmed().toStdString();
      if (event && name == "TimeStamp") event->timestamp = text.toStdString();
      if (event && eventType(name) == event->type) {
        // The parent folder is preferred, and FolderId serves only events that name no parent.
        // With neither, folderId stays unset.
        event->folderId = parentFolder ? parentFolder : folder;
        grouped[event->type].push_back(*event);
        event.reset();
      }
      if (name == "Notification") {
        flushNotification();
        inNotification = false;
      }
      text.clear();
    }
  }
  // A malformed envelope gives up its events, even those parsed before the error, so callers see
  // either a whole answer or an unreadable one.
  if (reader.hasError()) {
    out.events.clear();
    out.unreadable = reader.errorString().toStdString();
    return out;
  }
  // A SOAP fault takes precedence over an error response class, and always yields non-empty text
  // so that the fault can be shown.
  if (sawFault) {
    out.fault = faultString && !faultString->empty() ? *faultString : std::string("unknown SOAP fault");
  } else if (errorResponse) {
    const std::string code = responseCode.value_or("Error");
    out.fault = messageText && !messageText->empty() ? code + ": " + *messageText : code;
  }
  return out;
}

EwsStreamingService::EwsStreamingService(QUrl endpoint, std::function<EwsAuthentication()> getAuthentication,
                                         std::vector<std::string> folderIds, int connectionTimeoutMinutes,
                                         EwsSoapClient client, Callbacks callbacks,
                                         std::shared_ptr<StreamingClock> clock)
    : endpoint_(std::move(endpoint)),
      getAuthentication_(std::move(getAuthentication)),
      folderIds_(std::move(folderIds)),
      timeoutMinutes_(std::min(connectionTimeoutMinutes, 30)),
      client_(client),
      callbacks_(std::move(callbacks)),
      clock_(std::move(clock)) {}

// Cancelling both tokens before joining also interrupts the final unsubscribe. The destructor must
// not run on the service's own thread, for instance from a callback releasing the last reference,
// because a thread cannot join itself.
EwsStreamingService::~EwsStreamingService() {
  stop();
  exitCancel_.cancel();
  if (thread_.joinable()) thread_.join();
}

// Only the first call has an effect. The thread holds a reference to the predecessor, which keeps
// it alive while run() waits for it to finish.
void EwsStreamingService::start(std::shared_ptr<EwsStreamingService> after) {
  if (started_.exchange(true)) return;
  log("info", "EWS streaming: starting for " + std::to_string(folderIds_.size()) + " folder(s)");
  thread_ = std::thread([this, after] { run(after); });
}

// Returns without waiting. The thread may still send its unsubscribe request afterwards, so use
// waitFinished() to learn when it is done.
void EwsStreamingService::stop() { loopCancel_.cancel(); }

bool EwsStreamingService::isFinished() const { return finished_.load(); }

void EwsStreamingService::waitFinished() {
  std::unique_lock<std::mutex> guard(finishedSignal_->lock);
  // A service that was never started counts as finished, since no thread would ever signal it.
  finishedSignal_->changed.wait(guard, [this] { return finished_.load() || !started_.load(); });
}

bool EwsStreamingService::waitFinished(const http::CancelToken& cancel) {
  // Captures the shared signal rather than this, so a cancel callback still running after
  // unsubscribing does not touch a destroyed service.
  const int id = const_cast<http::CancelToken&>(cancel).subscribe([signal = finishedSignal_] {
    { std::lock_guard<std::mutex> guard(signal->lock); }
    signal->changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> guard(finishedSignal_->lock);
    finishedSignal_->changed.wait(guard,
                                   [&] { return finished_.load() || !started_.load() || cancel.isCancelled(); });
  }
  const_cast<http::CancelToken&>(cancel).unsubscribe(id);
  // False therefore means the wait was cancelled while the loop was still running.
  return finished_.load() || !started_.load();
}

void EwsStreamingService::log(const std::string& level, const std::string& message) {
  if (callbacks_.onLog) callbacks_.onLog(level, message);
}

// Well-known folder names and opaque ids need different elements: "Inbox" goes out as a
// DistinguishedFolderId with its spelling kept, any other value as a FolderId. Five event types
// are requested, although the parser recognises seven.
std::string EwsStreamingService::subscribeXml(const std::vector<std::string>& folderIds) {
  std::string elements;
  for (std::size_t i = 0; i < folderIds.size(); ++i) {
    if (i) elements += "\n            ";
    const bool distinguished = kDistinguished.contains(lower(folderIds[i]));
    elements += std::string(distinguished ? "<t:DistinguishedFolderId" : "<t:FolderId") + " Id=\"" +
                EwsXmlScan::escapeElement(folderIds[i]) + "\"/>";
  }
  return "<m:Subscribe>\n  <m:StreamingSubscriptionRequest>\n    <t:FolderIds>\n      " + elements +
         "\n    </t:FolderIds>\n    <t:EventTypes>\n      <t:EventType>NewMailEvent</t:EventType>\n"
         "      <t:EventType>CreatedEvent</t:EventType>\n      <t:EventType>DeletedEvent</t:EventType>\n"
         "      <t:EventType>ModifiedEvent</t:EventType>\n      <t:EventType>MovedEvent</t:EventType>\n"
         "    </t:EventTypes>\n  </m:StreamingSubscriptionRequest>\n</m:Subscribe>";
}

std::string EwsStreamingService::subscribe(const EwsAuthentication& auth) {
  const std::string answer = client_.send(endpoint_, "Subscribe", subscribeXml(folderIds_), auth, &loopCancel_);
  const auto id = EwsXmlScan::firstCapture(answer, R"(<(?:m:)?SubscriptionId>([^<]+)</(?:m:)?SubscriptionId>)");
  const std::string trimmed = id ? std::string(text::trimmed(*id)) : std::string();
  if (trimmed.empty()) throw EwsError::parseFailed("EWS Subscribe: no SubscriptionId in response");
  return trimmed;
}

// Asks for credentials anew instead of reusing those of the subscription, which may have been made
// long before.
void EwsStreamingService::unsubscribe(const std::string& id, const http::CancelToken* cancel) {
  client_.send(
      endpoint_, "Unsubscribe",
      "<m:Unsubscribe>\n  <m:SubscriptionId>" + EwsXmlScan::escapeElement(id) + "</m:SubscriptionId>\n</m:Unsubscribe>",
      getAuthentication_(), cancel);
}

void EwsStreamingService::resolveFolderIds(const EwsAuthentication& auth) {
  for (const auto& ref : folderIds_) {
    if (!kDistinguished.contains(lower(ref))) continue;
    try {
      const std::string answer =
          client_.send(endpoint_, "GetFolder",
                       "<m:GetFolder>\n  <m:FolderShape>\n    <t:BaseShape>IdOnly</t:BaseShape>\n  </m:FolderShape>\n"
                       "  <m:FolderIds>\n    <t:DistinguishedFolderId Id=\"" +
                           EwsXmlScan::escapeElement(ref) + "\"/>\n  </m:FolderIds>\n</m:GetFolder>",
                       auth, &loopCancel_);
      const auto tag = EwsXmlScan::firstCapture(answer, R"(<(?:t:)?FolderId\s([^/>]+)/?>)");
      const auto id = tag ? EwsXmlScan::attribute("<FolderId " + *tag + ">", "Id") : std::nullopt;
      if (id && callbacks_.onFolderIdResolved) callbacks_.onFolderIdResolved(ref, *id);
    } catch (const EwsError& e) {
      // Cancellation must reach run(); any other EwsError costs just this folder's mapping, and
      // the stream goes on without it.
      if (e.errorCase() == EwsError::Case::streamCancelled) throw;
      log("warning", "EWS streaming: folder " + ref + " not resolved — " + ewsErrorDescription(e));
    } catch (const NetworkError&) {
      throw;  // the connection itself failed: the loop's pause applies
    }
  }
  // Reached only when no exception escaped, so a network failure leaves the flag unset and the
  // lookups are repeated after the next subscription.
  folderIdsResolved_ = true;
}

bool EwsStreamingService::streamEvents(const std::string& subscriptionId, const EwsAuthentication& auth) {
  const std::string inner = "<m:GetStreamingEvents>\n  <m:SubscriptionIds>\n    <t:SubscriptionId>" +
                            EwsXmlScan::escapeElement(subscriptionId) +
                            "</t:SubscriptionId>\n  </m:SubscriptionIds>\n  <m:ConnectionTimeout>" +
                            std::to_string(timeoutMinutes_) + "</m:ConnectionTimeout>\n</m:GetStreamingEvents>";
  EwsStreamReader reader;
  bool closed = false;
  std::optional<std::string> fault;
  std::optional<std::string> tooLarge;
  client_.streamBytes(
      endpoint_, "GetStreamingEvents", inner, auth, std::chrono::minutes(timeoutMinutes_ + 5),
      [&](const QByteArray& chunk) {
        std::vector<EwsStreamEnvelope> envelopes;
        try {
          envelopes = reader.feed(chunk);
        } catch (const EwsError& e) {
          // Errors are kept in locals and the read is stopped by returning false; they are thrown
          // after streamBytes() has returned, not through the HTTP layer's callback.
          tooLarge = e.text();
          return false;
        }
        for (const auto& envelope : envelopes) {
          if (envelope.unreadable) {
            log("warning", "EWS streaming: skipped an unreadable answer — " + *envelope.unreadable);
            continue;
          }
          // Events are delivered before the fault is looked at, so those sharing an envelope with
          // a fault are not lost.
          for (const auto& event : envelope.events)
            if (callbacks_.onEvent) callbacks_.onEvent(event);
          if (envelope.fault) {
            fault = envelope.fault;
            return false;
          }
          if (!envelope.events.empty() || envelope.connectionStatus == "OK") {
            pause_ = kFirstPause;  // the stream has proved itself: the back-off starts over
            if (callbacks_.onHeartbeat) callbacks_.onHeartbeat();
          }
          if (envelope.connectionStatus == "Closed") {
            closed = true;
            return false;
          }
        }
        return true;
      },
      &loopCancel_);
  if (tooLarge) throw EwsError::parseFailed(*tooLarge);
  if (fault) throw EwsError::soapFault(*fault);
  // streamBytes() returns normally when the callback stopped it, even if a cancel came at the same
  // moment, so the token is checked again here.
  if (loopCancel_.isCancelled()) throw EwsError::streamCancelled();
  return closed;
}

void EwsStreamingService::run(std::shared_ptr<EwsStreamingService> after) {
  bool credentialsNeeded = false;
  bool first = true;
  // Two services replacing one another do not overlap: nothing is sent until the predecessor has
  // finished, unless this one is stopped while waiting.
  if (after && !after->waitFinished(loopCancel_)) loopCancel_.cancel();
  while (!loopCancel_.isCancelled()) {
    try {
      const EwsAuthentication auth = getAuthentication_();
      if (subscriptionId_) {
        // The previous subscription is ended before a new one is made.
        try {
          unsubscribe(*subscriptionId_, &loopCancel_);
        } catch (...) {
          // On cancellation the id stays set, so the exit path below tries the unsubscribe once
          // more with exitCancel_, which stop() does not cancel.
          if (loopCancel_.isCancelled()) throw;
          log("warning", "EWS streaming: unsubscribe failed — " + describeEwsFailure(std::current_exception()));
        }
        // Forgotten even after a failed unsubscribe, so a dead subscription cannot block making a
        // new one.
        subscriptionId_.reset();
      }
      const std::string id = subscribe(auth);
      subscriptionId_ = id;
      log("info", "EWS streaming: subscribed (id: " + id.substr(0, 12) + "…)");
      // Fires only once an earlier subscription has succeeded, giving the owner a chance to catch
      // up on changes missed in between. Failed first attempts do not count as a reconnection.
      if (!first && callbacks_.onReconnected) callbacks_.onReconnected();
      first = false;
      if (!folderIdsResolved_) resolveFolderIds(auth);
      streamEvents(id, auth);
      log("info", "EWS streaming: connection closed normally, reconnecting");
    } catch (...) {
      const auto error = std::current_exception();
      // The token is read as well as the error type, because a cancelled request may surface as a
      // different error.
      bool cancelled = loopCancel_.isCancelled();
      bool refused = false;
      try {
        std::rethrow_exception(error);
      } catch (const EwsError& e) {
        cancelled = cancelled || e.errorCase() == EwsError::Case::streamCancelled;
        refused = e.errorCase() == EwsError::Case::http && e.status() == 401;
      } catch (const ProviderError& e) {
        refused = e.errorCase() == ProviderError::Case::authFailed;
      } catch (...) {
      }
      if (cancelled) break;
      if (refused) {
        // Retrying a refused password could lock the account: stop and ask for it.
        log("warning", "EWS streaming: the server refused the sign-in (" + describeEwsFailure(error) +
                           "); stopped until the account's credentials are updated");
        credentialsNeeded = true;
        break;
      }
      // Adds up to a quarter at random so that clients do not all return together: a 1000 ms pause
      // with a draw of 0.5 waits 1125 ms.
      const auto wait = std::chrono::milliseconds(
          static_cast<long long>(static_cast<double>(pause_.count()) * (1.0 + 0.25 * clock_->random())));
      log("warning", "EWS streaming: error — " + describeEwsFailure(error) + "; reconnecting in " +
                         std::to_string(wait.count() / 1000) + "s");
      if (!clock_->sleepFor(wait, loopCancel_)) break;
      // Doubles only after a completed sleep: 1, 2, 4 and so on to 64 seconds, then 120 instead of
      // 128. streamEvents() resets it once the stream delivers.
      pause_ = std::min(pause_ * 2, kLongestPause);
    }
  }
  log("info", "EWS streaming: loop exited");
  // Skipped after a refused sign-in, as the request would present credentials again that the
  // server has just rejected.
  if (subscriptionId_ && !credentialsNeeded) {
    try {
      unsubscribe(*subscriptionId_, &exitCancel_);
      log("info", "EWS streaming: unsubscribed");
    } catch (...) {
      log("warning", "EWS streaming: unsubscribe failed — " + describeEwsFailure(std::current_exception()));
    }
  }
  subscriptionId_.reset();
  if (credentialsNeeded && callbacks_.onCredentialsNeeded) callbacks_.onCredentialsNeeded();
  {
    std::lock_guard<std::mutex> guard(finishedSignal_->lock);
    // Set under the lock so that a waiter cannot miss the change between testing its predicate and
    // blocking. It comes last, so whoever waits knows that the unsubscribe attempt and the
    // credentials callback are over.
    finished_ = true;
  }
  finishedSignal_->changed.notify_all();
}

}  // namespace tovrin_app
