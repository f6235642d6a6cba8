// Automatic replies of AccountsService: whether an account offers them, loading and saving them
// through its provider, and feeding every result into the display schedule.
#include <QJsonDocument>
#include <QJsonObject>

#include "tovrin_app/json.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

namespace {

const QString kOutOfOfficeSource = QStringLiteral("account.oof");

// Builds the JSON attached to a log entry. Settings, dates and error fields that are absent are
// left out rather than written as null, so a failed load has no "enabled" key.
QString contextJson(const Account& account, const char* operation, const std::optional<OutOfOfficeSettings>& settings,
                    const std::optional<QString>& errorType, const std::optional<QString>& error) {
  QJsonObject o;
  o.insert(QStringLiteral("accountId"), QString::fromStdString(account.id.uuidString()));
  o.insert(QStringLiteral("providerType"), QString::fromUtf8(rawValue(account.providerType).data()));
  o.insert(QStringLiteral("operation"), QString::fromLatin1(operation));
  if (settings) {
    o.insert(QStringLiteral("enabled"), settings->isEnabled);
    o.insert(QStringLiteral("declineMeetings"), settings->declineMeetingInvitations);
    if (settings->startsAt)
      o.insert(QStringLiteral("startsAt"), QString::fromStdString(formatInstant(*settings->startsAt)));
    if (settings->endsAt) o.insert(QStringLiteral("endsAt"), QString::fromStdString(formatInstant(*settings->endsAt)));
  }
  if (errorType) o.insert(QStringLiteral("errorType"), *errorType);
  // Long error texts are cut: of 1200 characters the first 900 are kept.
  if (error) o.insert(QStringLiteral("error"), error->left(900));
  return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

}  // namespace

OutOfOfficeCommandService& AccountsService::outOfOfficeCommands() const {
  // Made on first use, although the method is const, and then kept. There is no lock, so the calls
  // have to come from one thread.
  if (!outOfOfficeCommands_)
    outOfOfficeCommands_ = std::make_unique<OutOfOfficeCommandService>(registry_, model_.corePool());
  return *outOfOfficeCommands_;
}

ContactCommandService& AccountsService::contactCommands() const {
  if (!contactCommands_) contactCommands_ = std::make_unique<ContactCommandService>(registry_);
  return *contactCommands_;
}

// A quiet variant of fetchOutOfOfficeSettings(): a failure becomes an empty result, with no
// banner, log entry or cache record made here, and the returned future does not carry the
// exception.
QFuture<std::optional<OutOfOfficeSettings>> AccountsService::fetchOutOfOfficeForSchedule(const Account& account) {
  auto result = std::make_shared<QPromise<std::optional<OutOfOfficeSettings>>>();
  result->start();
  futures::then(this, outOfOfficeCommands().fetchOutOfOffice(account), [result](QFuture<OutOfOfficeSettings> f) {
    try {
      result->addResult(std::optional<OutOfOfficeSettings>(f.result()));
    } catch (...) {
      result->addResult(std::optional<OutOfOfficeSettings>());
    }
    result->finish();
  });
  return result->future();
}

// Sets the banner, writes the log entry and finishes the promise once the entry is written. The
// caller must have started the promise and must pass a real exception, since a null one cannot be
// rethrown.
void AccountsService::logOutOfOfficeFailure(const Account& account, const char* operation,
                                            const std::optional<OutOfOfficeSettings>& settings,
                                            const std::exception_ptr& error, std::shared_ptr<QPromise<void>> logged) {
  QString type;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // Caught by reference, so typeid names the actual class and not std::exception. The spelling
    // of the name depends on the compiler.
    type = QString::fromLatin1(typeid(e).name());
  } catch (...) {
    type = QStringLiteral("unknown");
  }
  const QString text = QString::fromStdString(ProviderError::translated(error).userFacingDescription());
  // Wrapped in a string_view because == on two char pointers would compare addresses and not
  // letters.
  const bool load = std::string_view(operation) == "load";
  model_.logging()->setLastErrorMessage(
      (load ? QStringLiteral("Out of office load failed: ") : QStringLiteral("Out of office save failed: ")) + text);
  // Read back so that the log holds what the banner shows; if that is empty, the plain error text
  // is logged.
  const QString banner = model_.logging()->lastErrorMessageText();
  auto written = model_.logging()->log(AppLogLevel::error, kOutOfOfficeSource, banner.isEmpty() ? text : banner,
                                       contextJson(account, operation, settings, type, text));
  futures::then(this, std::move(written), [logged] { logged->finish(); });
}

QFuture<OutOfOfficeSettings> AccountsService::fetchOutOfOfficeSettings(const Account& account) {
  auto result = std::make_shared<QPromise<OutOfOfficeSettings>>();
  result->start();
  auto fetched = outOfOfficeCommands().fetchOutOfOffice(account);
  futures::then(this, std::move(fetched), [this, account, result](QFuture<OutOfOfficeSettings> f) {
    try {
      const OutOfOfficeSettings settings = f.result();
      // Recorded before the result is given out, so whoever waits on the future finds the display
      // schedule already informed.
      displaySchedule_.recordOutOfOfficeDisplayCache(account.id, settings);
      result->addResult(settings);
      result->finish();
    } catch (...) {
      // Kept in a variable because the handler has ended by the time the log is written. The
      // caller gets this same exception, after the entry.
      const auto error = std::current_exception();
      auto logged = std::make_shared<QPromise<void>>();
      logged->start();
      logOutOfOfficeFailure(account, "load", std::nullopt, error, logged);
      futures::then(this, logged->future(), [result, error] {
        result->setException(error);
        result->finish();
      });
    }
  });
  return result->future();
}

QFuture<void> AccountsService::applyOutOfOfficeSettings(const Account& account, const OutOfOfficeSettings& settings) {
  auto result = std::make_shared<QPromise<void>>();
  result->start();
  auto applied = outOfOfficeCommands().applyOutOfOffice(account, settings);
  futures::then(this, std::move(applied), [this, account, settings, result](QFuture<void> f) {
    // A failed save leaves before the display cache is touched, so settings that were not saved
    // are not recorded for the schedule.
    if (const auto error = futures::failureOf(f)) {
      auto logged = std::make_shared<QPromise<void>>();
      logged->start();
      logOutOfOfficeFailure(account, "save", settings, error, logged);
      futures::then(this, logged->future(), [result, error] {
        result->setException(error);
        result->finish();
      });
      return;
    }
    displaySchedule_.recordOutOfOfficeDisplayCache(account.id, settings);
    // Comes after the cache record, so that the schedule can be worked out from the settings just
    // saved.
    displaySchedule_.reconcileAccountDisplayScheduleIfNeeded(true);
    auto logged =
        model_.logging()->log(AppLogLevel::info, kOutOfOfficeSource, QStringLiteral("Out of office settings saved."),
                              contextJson(account, "save", settings, std::nullopt, std::nullopt));
    futures::then(this, std::move(logged), [result] { result->finish(); });
  });
  return result->future();
}

}  // namespace tovrin_app
