/*
 * Gives the mail cleanup settings to the pane as list indexes, labels and numbers. It keeps no
 * copy: getters read the settings store each time, and setters write to it and then emit
 * changed(), upon which the readers fetch the stored values again.
 */
#include "tovrin_app_ui_settings/cleanup_pane.hpp"

#include <algorithm>

#include "tovrin_app_platform/mail_cleanup.hpp"

namespace tovrin_app {

namespace Cleanup = MailCleanupUserSettings;

// The index is the position in allStrictness(), the order strictnessLabels() uses too; a stored
// strictness outside that list shows as the first entry.
int CleanupPaneSettings::strictnessIndex() const {
  const auto& all = Cleanup::allStrictness();
  const auto it = std::find(all.begin(), all.end(), Cleanup::strictness());
  return it == all.end() ? 0 : static_cast<int>(it - all.begin());
}

void CleanupPaneSettings::setStrictnessIndex(int index) {
  const auto& all = Cleanup::allStrictness();
  // An index outside the list, such as the -1 of an empty selection, stores nothing and emits
  // nothing.
  if (index < 0 || index >= static_cast<int>(all.size())) return;
  Cleanup::setStrictness(all[static_cast<std::size_t>(index)]);
  emit changed();
}

QStringList CleanupPaneSettings::strictnessLabels() const {
  QStringList out;
  for (auto s : Cleanup::allStrictness()) out << Cleanup::menuLabel(s);
  return out;
}

QString CleanupPaneSettings::help() const { return Cleanup::help(Cleanup::strictness()); }
bool CleanupPaneSettings::custom() const { return Cleanup::strictness() == Cleanup::Strictness::custom; }

int CleanupPaneSettings::minNewestChars() const { return Cleanup::customMinNewestChars(); }
int CleanupPaneSettings::minOlderTokenChars() const { return Cleanup::customMinOlderTokenChars(); }
int CleanupPaneSettings::olderBodyPrefix() const { return Cleanup::customOlderBodyPrefix(); }
int CleanupPaneSettings::olderSnippetPrefix() const { return Cleanup::customOlderSnippetPrefix(); }

// The store clamps each value to its range.
void CleanupPaneSettings::setMinNewestChars(int v) {
  Cleanup::setCustomMinNewestChars(v);
  // Emitted even when the stored number stays the same, so a field showing a value the store
  // clamped is read again.
  emit changed();
}

void CleanupPaneSettings::setMinOlderTokenChars(int v) {
  Cleanup::setCustomMinOlderTokenChars(v);
  emit changed();
}

void CleanupPaneSettings::setOlderBodyPrefix(int v) {
  Cleanup::setCustomOlderBodyPrefix(v);
  emit changed();
}

void CleanupPaneSettings::setOlderSnippetPrefix(int v) {
  Cleanup::setCustomOlderSnippetPrefix(v);
  emit changed();
}

}  // namespace tovrin_app
