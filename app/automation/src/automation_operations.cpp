/*
 * Fills the callbacks through which the router acts on the app. Apart from the organizer lookup, a
 * callback fetches its service when called, starts the work there and turns its end into an
 * AutomationResult: nothing for success, else a status and a text. A service that cannot be had
 * gives 503 at once; failed work gives 502, except for two codes of the calendar. The organizer
 * lookup needs no service: it reads the store and yields an address or nothing. The callbacks hold
 * a plain pointer to the model, which must outlive them.
 */
#include "tovrin_app_automation/automation_operations.hpp"

#include "tovrin_app_calendar/calendar_mail.hpp"
#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_compose/mail_sending.hpp"
#include "tovrin_app_mail/mail_actions.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_sync/sync_coordinator.hpp"

namespace tovrin_app {

namespace {

QFuture<AutomationResult> result(AutomationResult value) { return QtFuture::makeReadyFuture(std::move(value)); }
QFuture<AutomationResult> unavailable() { return result(AutomationFailure{503, QStringLiteral("app_unavailable")}); }

// An empty text is how the called services report success; any other text goes out with a 502.
AutomationResult fromText(const QString& failure) {
  if (failure.isEmpty()) return std::nullopt;
  return AutomationFailure{502, failure};
}

}  // namespace

AutomationOperations makeAutomationOperations(AppModel& model, AutomationServices services) {
  AutomationOperations ops;
  AppModel* m = &model;

  ops.refreshMailbox = [m, s = services.sync](const AccountID& account, const MailboxID& mailbox) {
    auto* sync = s ? s() : nullptr;
    if (!sync) return unavailable();
    // No text and an empty text both end as success.
    return futures::then(m, sync->runMailboxRefreshReporting(account, mailbox, "userRefresh"),
                         [](const std::optional<QString>& failure) { return fromText(failure.value_or(QString())); });
  };

  ops.deleteMessage = [m, a = services.actions](const Message& message) {
    auto* actions = a ? a() : nullptr;
    if (!actions) return unavailable();
    return futures::then(m, actions->deleteMessagesReporting({message.id}, true),
                         [](const QString& failure) { return fromText(failure); });
  };

  ops.moveMessage = [m, a = services.actions](const Message& message, const MailboxID& target) {
    auto* actions = a ? a() : nullptr;
    if (!actions) return unavailable();
    return futures::then(m, actions->moveMessagesReporting({message.id}, target),
                         [](const QString& failure) { return fromText(failure); });
  };

  ops.applyRead = [m, a = services.actions](const MessageID& id, bool read) {
    auto* actions = a ? a() : nullptr;
    if (!actions) return unavailable();
    // The mail actions skip ids the store does not hold: that is reported here.
    auto store = m->store();
    auto held = m->runOnCore([store, id] { return store->loadMessage(id).has_value(); });
    // Takes the future rather than the bool, so a failed load is answered here like a missing
    // message. The actions are fetched again because the pointer from the first lookup may be
    // stale once the load has ended.
    auto applied = futures::then(m, held, [m, a, id, read](QFuture<bool> stored) {
      auto* actions = a ? a() : nullptr;
      if (!actions) return unavailable();
      // The failure is tested first, since result() on a failed future would rethrow.
      if (!failureText(stored).isEmpty() || !stored.result()) {
        m->logging()->setLastErrorMessage(QStringLiteral("Message not found."));
        return result(AutomationFailure{502, QStringLiteral("Message not found.")});
      }
      return futures::then(m, actions->automationApplyRead(id, read),
                           [](const QString& failure) { return fromText(failure); });
    });
    // The continuation returns a future of its own; unwrap lets the caller wait for the change
    // itself, not just for the load before it.
    return applied.unwrap();
  };

  ops.send = [m, s = services.sending](const AutomationSendRequest& r) {
    auto* sending = s ? s() : nullptr;
    if (!sending) return unavailable();
    MailSending::SendRequest request;
    request.accountId = r.accountId;
    request.to = r.to;
    request.cc = r.cc;
    request.bcc = r.bcc;
    request.subject = QString::fromStdString(r.subject);
    request.bodyPlain = QString::fromStdString(r.bodyPlain);
    if (r.bodyHtml) request.bodyHtml = QString::fromStdString(*r.bodyHtml);
    request.calendarInviteIcs = r.calendarInviteIcs;
    auto sent = sending->sendEmail(std::move(request));
    return futures::then(m, sent, [](QFuture<MailSending::SendResult> done) -> AutomationResult {
      // An exception from the sending becomes a 502 here, before result() is read for the outcome.
      const QString failure = failureText(done);
      if (!failure.isEmpty()) return AutomationFailure{502, failure};
      const auto sent = done.result();
      // Queued sends leave from the outbox by themselves; an unconfirmed one may have left.
      if (sent.outcome == MailSending::Outcome::sent || sent.outcome == MailSending::Outcome::queued)
        return std::nullopt;
      return AutomationFailure{502, sent.message};
    });
  };

  ops.meetingReply = [m, c = services.calendar](const MessageID& id, const std::string& response,
                                                const std::optional<std::string>& comment) {
    auto* calendar = c ? c() : nullptr;
    if (!calendar) return unavailable();
    auto replied = calendar->automationMeetingReply(id, response, comment);
    return futures::then(m, replied, [](QFuture<void> done) -> AutomationResult {
      try {
        done.waitForFinished();  // finished: only rethrows
        return std::nullopt;
      } catch (const CalendarModelError& e) {
        // 404 and 400 reach the client unchanged; any other code becomes 502, so a 409 would too.
        const int code = e.code() == 404 || e.code() == 400 ? e.code() : 502;
        return AutomationFailure{code, QString::fromUtf8(e.what())};
      } catch (const std::exception& e) {
        return AutomationFailure{502, QString::fromUtf8(e.what())};
      }
    });
  };

  ops.meetingOrganizer = [m](const MessageID& id) {
    auto store = m->store();
    // A missing message, a message without an invitation and an invitation without an organizer
    // all give nothing, and the router then asks for confirmation without naming an address.
    return m->runOnCore([store, id]() -> std::optional<QString> {
      const auto message = store->loadMessage(id);
      if (!message) return std::nullopt;
      const auto invitation = MailCalendarExtractor::primaryRSVPMeetingEvent(*message);
      if (!invitation || !invitation->organizer) return std::nullopt;
      return QString::fromStdString(invitation->organizer->email);
    });
  };
  return ops;
}

}  // namespace tovrin_app
