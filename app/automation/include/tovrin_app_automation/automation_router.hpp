#pragma once
// The automation interface's entry into the application model: picks the route by method and
// path, checks the access switch that guards it, reads the query or the JSON body, does the
// route's work on the store (core pool) or through one model operation, and answers with one
// reply. GUI thread only; every outcome, failures included, is a reply.
//
// Replies of 500 and 502 carry a fixed text; what went wrong goes to the log. Each write route
// takes its outcome from its own operation, never from the shared error line.

#include <QFuture>
#include <QObject>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/message.hpp"
#include "tovrin_app_automation/http_types.hpp"

namespace tovrin_app {

class AppModel;
class SecuritySettingsStore;

// A failed operation: the status to answer and the text (logged only for 500 and 502).
struct AutomationFailure {
  int status = 502;
  QString message;
};
using AutomationResult = std::optional<AutomationFailure>;  // nothing: done

struct AutomationSendRequest {
  AccountID accountId{Uuid{}};
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::vector<MailAddress> bcc;
  std::string subject;
  std::string bodyPlain;
  std::optional<std::string> bodyHtml;
  std::optional<std::string> calendarInviteIcs;
};

// The model operations behind the write routes, each answering with its own outcome.
struct AutomationOperations {
  std::function<QFuture<AutomationResult>(const AccountID&, const MailboxID&)> refreshMailbox;
  std::function<QFuture<AutomationResult>(const Message&)> deleteMessage;
  std::function<QFuture<AutomationResult>(const Message&, const MailboxID&)> moveMessage;
  std::function<QFuture<AutomationResult>(const MessageID&, bool)> applyRead;
  std::function<QFuture<AutomationResult>(const AutomationSendRequest&)> send;
  std::function<QFuture<AutomationResult>(const MessageID&, const std::string& response,
                                          const std::optional<std::string>& comment)>
      meetingReply;
  // The organizer a reply to the message's invitation would go to; nothing when none is found.
  std::function<QFuture<std::optional<QString>>(const MessageID&)> meetingOrganizer;
};

class AutomationRouter : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kReadDisabled =
      "Mail read access is disabled in Settings \u203a Security & privacy \u203a Local automation (MCP).";
  static constexpr const char* kMoveDeleteDisabled =
      "Move/delete mail actions are disabled in Settings \u203a Security & privacy \u203a Local automation (MCP).";
  static constexpr const char* kSendDisabled =
      "Send mail / meeting replies are disabled in Settings \u203a Security & privacy \u203a Local automation (MCP).";
  // A failure's description for the client: secrets (addresses, credentials, tokens) masked and
  // file paths left out; an empty description reads "internal error".
  static QString failureReply(const QString& description);
  // Sends that reach the operation within one rolling minute.
  static constexpr int kSendsPerMinute = 10;
  static constexpr int kMaxRecipients = 100;
  static constexpr qsizetype kMaxReplyBytes = 32 * 1024 * 1024;

  AutomationRouter(AppModel& model, SecuritySettingsStore& security, AutomationOperations operations,
                   QObject* parent = nullptr);

  QFuture<HTTPResponse> handle(const HTTPRequest& request);

  // The send limit's clock; nothing: the steady clock.
  void setClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock) { clock_ = std::move(clock); }

  // The address lines of a send body: RFC 5322 lists, every address a plain addr-spec.
  static std::vector<MailAddress> parseAddressLines(const std::vector<std::string>& lines);

 private:
  QFuture<HTTPResponse> accounts();
  QFuture<HTTPResponse> mailboxes(const HTTPRequest& request);
  QFuture<HTTPResponse> messages(const HTTPRequest& request);
  QFuture<HTTPResponse> message(const HTTPRequest& request);
  QFuture<HTTPResponse> search(const HTTPRequest& request);
  QFuture<HTTPResponse> syncMailbox(const HTTPRequest& request);
  QFuture<HTTPResponse> deleteMessage(const HTTPRequest& request);
  QFuture<HTTPResponse> moveMessage(const HTTPRequest& request);
  QFuture<HTTPResponse> markRead(const HTTPRequest& request);
  QFuture<HTTPResponse> send(const HTTPRequest& request);
  QFuture<HTTPResponse> meetingReply(const HTTPRequest& request);

  QFuture<HTTPResponse> outcome(QFuture<AutomationResult> operation, const QString& route);
  HTTPResponse serverFailure(int status, const QString& route, const QString& detail);
  HTTPResponse encoded(const QString& route, const std::function<QByteArray()>& encode);
  bool takeSendSlot();

  AppModel& model_;
  SecuritySettingsStore& security_;
  AutomationOperations operations_;
  std::function<std::chrono::steady_clock::time_point()> clock_;
  std::deque<std::chrono::steady_clock::time_point> recentSends_;
};

}  // namespace tovrin_app
