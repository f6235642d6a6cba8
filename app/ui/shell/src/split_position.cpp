/*
 * Turns a split's stored fraction into a left pane width, and drags back into a stored fraction.
 * restoredWidth and expandedWidth read the store and clamp; leftWidthChanged keeps the newest
 * fraction in pending_ and restarts a single-shot timer, whose timeout runs flush and so write.
 * collapsed_ gates the drag path: once it is set, width changes are ignored until restoredWidth or
 * expandedWidth clears it.
 */
#include "tovrin_app_shell/split_position.hpp"

#include <QRegularExpression>
#include <algorithm>

#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_shell/shell_settings.hpp"

namespace tovrin_app {

SplitPosition::SplitPosition(QObject* parent) : QObject(parent) {
  writeTimer_.setSingleShot(true);
  writeTimer_.setInterval(writeDelayMs);
  connect(&writeTimer_, &QTimer::timeout, this, &SplitPosition::flush);
}

SplitPosition::~SplitPosition() { flush(); }

void SplitPosition::setSettings(ShellSettings* settings) {
  if (settings == settings_) return;
  settings_ = settings;
  emit configChanged();
}

void SplitPosition::setStorageKey(const QString& key) {
  if (key == storageKey_) return;
  flush();  // a pending fraction belongs to the old key
  storageKey_ = key;
  emit configChanged();
}

void SplitPosition::setMinFraction(double value) {
  if (value == minFraction_) return;
  minFraction_ = value;
  emit configChanged();
}

void SplitPosition::setMaxFraction(double value) {
  if (value == maxFraction_) return;
  maxFraction_ = value;
  emit configChanged();
}

void SplitPosition::setDefaultFraction(double value) {
  if (value == defaultFraction_) return;
  defaultFraction_ = value;
  emit configChanged();
}

void SplitPosition::setCollapsible(bool value) {
  if (value == collapsible_) return;
  collapsible_ = value;
  emit configChanged();
}

// A store set directly wins over the one behind the settings; null when neither is set.
Preferences* SplitPosition::preferences() const {
  if (preferences_ != nullptr) return preferences_;
  return settings_ != nullptr ? &settings_->preferences() : nullptr;
}

// Empty only without a store, a key or a stored value. Text that is no number still gives a
// result: "wide" reads as 0, which the callers then clamp upwards.
std::optional<double> SplitPosition::readNumber(const QString& key) const {
  Preferences* prefs = preferences();
  if (prefs == nullptr || key.isEmpty() || !prefs->contains(key)) return std::nullopt;
  const QVariant value = prefs->value(key);
  if (value.typeId() == QMetaType::QString) {
    // Exactly a number, nothing around it; else the settings' own numeric reading.
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    const QString text = value.toString();
    if (number.match(text).hasMatch()) return text.toDouble();
  }
  return value.toDouble();
}

double SplitPosition::loadFraction() const {
  if (const auto stored = readNumber(storageKey_)) return *stored;
  return loadLastNonCollapsedFraction().value_or(defaultFraction_);
}

std::optional<double> SplitPosition::loadLastNonCollapsedFraction() const {
  return readNumber(lastNonCollapsedKey());
}

// The lower bound is applied last, so it wins should the two bounds cross.
double SplitPosition::clampTo(double value, double lower) const { return std::max(std::min(value, maxFraction_), lower); }

double SplitPosition::restoredWidth(double splitWidth) {
  // -1 says there is no width to apply yet; collapsed_ stays as it was.
  if (splitWidth <= notLaidOutWidth) return -1;
  collapsed_ = false;
  return splitWidth * clampTo(loadFraction(), collapsible_ ? restoreMinFraction : minFraction_);
}

bool SplitPosition::leftWidthChanged(double leftWidth, double splitWidth) {
  if (collapsed_ || splitWidth <= notLaidOutWidth) return false;
  if (collapsible_ && leftWidth < collapsedPaneWidth) {
    // Dragged to the edge: collapsed in effect; the last open fraction stays as it was.
    collapsed_ = true;
    // Fractions passed on the way to the edge are dropped, or the timer would store a sliver as
    // the open width.
    writeTimer_.stop();
    pending_.reset();
    emit pendingWriteChanged();
    return true;
  }
  pending_ = std::max(std::min(leftWidth / splitWidth, maxFraction_), minFraction_);
  writeTimer_.start();
  emit pendingWriteChanged();
  return false;
}

// Needs the pane's width from before it shrinks, and writes at once instead of through the timer.
// A second call while already collapsed writes nothing.
void SplitPosition::collapsing(double leftWidth, double splitWidth) {
  writeTimer_.stop();
  pending_.reset();
  if (!collapsed_ && splitWidth > notLaidOutWidth && leftWidth / splitWidth > noUsableFraction)
    write(clampTo(leftWidth / splitWidth, restoreMinFraction));
  collapsed_ = true;
  emit pendingWriteChanged();
}

double SplitPosition::expandedWidth(double splitWidth) {
  if (splitWidth <= notLaidOutWidth) return -1;
  collapsed_ = false;
  const double stored = loadFraction();
  // Used only when the stored fraction is too small to open with: first the last open fraction
  // seen here, then the stored one, then the default.
  const double fallback = lastNonCollapsedCached_.value_or(loadLastNonCollapsedFraction().value_or(defaultFraction_));
  const double open = clampTo(stored > noUsableFraction ? stored : fallback, restoreMinFraction);
  lastNonCollapsedCached_ = open;
  return splitWidth * open;
}

void SplitPosition::flush() {
  writeTimer_.stop();
  if (!pending_) return;
  const double fraction = *pending_;
  // Cleared before the write, so that a slot on persisted that calls flush again finds nothing to
  // write twice.
  pending_.reset();
  write(fraction);
  emit pendingWriteChanged();
}

// Without a store or a key the fraction is dropped and persisted stays silent.
void SplitPosition::write(double fraction) {
  Preferences* prefs = preferences();
  if (prefs == nullptr || storageKey_.isEmpty()) return;
  prefs->setValue(storageKey_, fraction);
  prefs->setValue(lastNonCollapsedKey(), fraction);
  lastNonCollapsedCached_ = fraction;
  emit persisted(fraction);
}

}  // namespace tovrin_app
