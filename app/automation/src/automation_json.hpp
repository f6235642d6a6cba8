#pragma once
// The automation API's JSON: keys in ascending order, compact, absent values left out, a
// backslash before every forward slash, dates as whole-second UTC times with "Z".

#include <QByteArray>
#include <QString>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/message.hpp"

namespace tovrin_app::automation_json {

QByteArray errorBody(const QString& message);
// {"error":"confirmation_required","hint":...,"humanSummary":...}
QByteArray confirmationBody(const QString& humanSummary, const QString& hint);

// {"items":[...]} of the records made from the model's values. Throw when a text is not UTF-8.
QByteArray accountList(const std::vector<Account>& accounts);
QByteArray mailboxList(const std::vector<Mailbox>& mailboxes);
QByteArray messageSummaryList(const std::vector<Message>& messages);
QByteArray messageDetail(const Message& message, bool withRawSource);

QString rfc3339Seconds(Instant at);

}  // namespace tovrin_app::automation_json
