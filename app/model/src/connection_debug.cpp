/*
 * Builds the sink for one account's connection traces: without the verbose flag the account gets a
 * default-constructed object, otherwise one whose callback hands each line to the AppLogging
 * object's own thread.
 */
#include "tovrin_app_model/connection_debug.hpp"

#include <QMetaObject>
#include <QPointer>

#include "tovrin_app_model/app_logging.hpp"

namespace tovrin_app {

AccountConnectionDebug connectionDebugFor(AppLogging& logging, const Account& account) {
  if (!account.debugVerboseConnection) return {};
  const QString source = QStringLiteral("account.debug.") + QString::fromUtf8(rawValue(account.providerType).data());
  // Both strings are copied before the hop, since the references hold only during this call while
  // a queued lambda runs later. The QPointer is tested again there, in case the log was destroyed
  // in between.
  auto forward = [log = QPointer<AppLogging>(&logging), source](const std::string& message,
                                                                 const std::optional<std::string>& context) {
    const QString text = QString::fromStdString(message);
    const std::optional<QString> contextText =
        context ? std::optional(QString::fromStdString(*context)) : std::nullopt;
    // Never waits: the caller is often a core thread inside a server exchange.
    if (AppLogging* target = log.data())
      QMetaObject::invokeMethod(target, [log, source, text, contextText] {
        if (log) log->log(AppLogLevel::info, source, text, contextText);
      });
  };
  return AccountConnectionDebug(true, account.id, account.providerType, std::move(forward));
}

}  // namespace tovrin_app
