/*
 * Holds what the automation group shows (switch, port text, token) as copies of the stored
 * preferences, and hands changes to the automation service. The switch and the port take the same
 * path: the service's future finishes, then refresh() reads the preferences again, so the fields
 * show what was stored rather than what was asked for. A new token comes straight from the
 * service's answer. Service answers are handled through a QPointer, since the pane may be gone by
 * then.
 */
#include "tovrin_app_ui_settings/automation_pane.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <charconv>

#include "tovrin_app_automation/automation_service.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

namespace {

constexpr qint64 kDefaultPort = AutomationService::kDefaultPort;

// An optional single sign and ASCII digits, nothing else, within 64 bits.
std::optional<qint64> wholeNumber(const QString& text) {
  // Characters outside Latin-1 become question marks here and then fail the digit checks below.
  const QByteArray bytes = text.toLatin1();
  if (text.size() != bytes.size() || bytes.isEmpty()) return std::nullopt;
  const char* begin = bytes.constData();
  const char* end = begin + bytes.size();
  bool negative = false;
  if (*begin == '+' || *begin == '-') {
    negative = *begin == '-';
    ++begin;
  }
  // Needed after the sign is taken off: from_chars accepts a minus of its own, so "+-5" would
  // otherwise read as -5.
  if (begin == end || *begin < '0' || *begin > '9') return std::nullopt;
  qint64 value = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  // Text left over after the digits refuses the whole input, so "80a" gives nothing rather than
  // 80; digits too large for 64 bits are refused as well.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return negative ? -value : value;
}

// Tabs and Unicode space separators, the no-break space among them, but not line breaks.
bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

}  // namespace

AutomationPaneSettings::AutomationPaneSettings(QObject* parent) : QObject(parent) {
  // Single shot, and started again by each copy, so the wait counts from the latest one.
  clipboardTimer_.setSingleShot(true);
  clipboardTimer_.setInterval(kClipboardClearMs);
  connect(&clipboardTimer_, &QTimer::timeout, this, [this] {
    // Only our own copy is cleared; something copied since stays.
    if (auto* clipboard = QGuiApplication::clipboard(); clipboard && clipboard->text() == copied_) clipboard->clear();
    copied_.clear();
  });
}

void AutomationPaneSettings::setModel(AppModel* model) {
  if (model == model_) return;
  model_ = model;
  refresh();
}

// Blanks at both ends are dropped first: " 8080 " gives 8080, while "80 80" or an empty field
// gives the default port. The range is not checked here, so "70000" is passed on as 70000.
qint64 AutomationPaneSettings::portFromField(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return wholeNumber(text.mid(begin, end - begin)).value_or(kDefaultPort);
}

// Takes the text untrimmed, unlike portFromField(): " 8080" gives the default port here.
qint64 AutomationPaneSettings::apiBasePort(const QString& text) { return wholeNumber(text).value_or(kDefaultPort); }

QString AutomationPaneSettings::apiBaseLine() const {
  return QStringLiteral("API base (Tovrin Mail must be running): http://127.0.0.1:%1/v1/").arg(apiBasePort(portText_));
}

void AutomationPaneSettings::setPortText(const QString& text) {
  if (text == portText_) return;
  portText_ = text;
  emit changed();
}

void AutomationPaneSettings::refresh() {
  if (!model_) return;
  Preferences& p = model_->preferences();
  enabled_ = p.value(QString::fromLatin1(AutomationService::kEnabledKey)).toBool();
  bool ok = false;
  const qlonglong port = p.value(QString::fromLatin1(AutomationService::kPortKey)).toLongLong(&ok);
  // A stored port that is missing, not a number or below 1 shows as the default; the preference
  // itself is left as it is.
  portText_ = ok && port >= 1 ? QString::number(port) : QString::number(kDefaultPort);
  token_ = p.value(QString::fromLatin1(AutomationService::kTokenKey)).toString();
  emit changed();
}

void AutomationPaneSettings::setEnabled(bool on) {
  auto* service = AutomationService::instance();
  // Without a service nothing is changed; the refresh puts the switch back to the stored value.
  if (!service) return refresh();
  QPointer<AutomationPaneSettings> self(this);
  futures::then(this, service->setAutomationAPIEnabled(on), [self] {
    if (self) self->refresh();
  });
}

void AutomationPaneSettings::applyPort() {
  auto* service = AutomationService::instance();
  if (!service) return refresh();
  QPointer<AutomationPaneSettings> self(this);
  futures::then(this, service->setAutomationAPIPort(portFromField(portText_)), [self] {
    if (self) self->refresh();
  });
}

void AutomationPaneSettings::regenerateToken() {
  auto* service = AutomationService::instance();
  if (!service) return;
  QPointer<AutomationPaneSettings> self(this);
  futures::then(this, service->regenerateAutomationAPIToken(), [self](const QString& token) {
    if (!self) return;
    self->token_ = token;
    emit self->changed();
  });
}

void AutomationPaneSettings::copyToken() {
  if (!model_) return;
  // The stored token, whatever the field shows.
  const QString token = model_->preferences().value(QString::fromLatin1(AutomationService::kTokenKey)).toString();
  auto* clipboard = QGuiApplication::clipboard();
  if (!clipboard || token.isEmpty()) return;
  clipboard->clear();
  clipboard->setText(token);
  // Remembered so that the timer can tell this copy from later clipboard content.
  copied_ = token;
  clipboardTimer_.start();
}

}  // namespace tovrin_app
