/*
 * Reads and writes the shell's settings straight through Preferences, with no copy held here.
 */
#include "tovrin_app_shell/shell_settings.hpp"

namespace tovrin_app {

ShellSettings::ShellSettings(Preferences& preferences, QObject* parent) : QObject(parent), preferences_(preferences) {}

bool ShellSettings::mailSidebarCollapsed() const {
  return preferences_.value(QString::fromLatin1(mailSidebarCollapsedKey)).toBool();
}

void ShellSettings::setMailSidebarCollapsed(bool collapsed) {
  // An equal value is skipped only when the key is already stored, so a first explicit false is
  // still written and announced.
  if (preferences_.contains(QString::fromLatin1(mailSidebarCollapsedKey)) && collapsed == mailSidebarCollapsed()) return;
  preferences_.setValue(QString::fromLatin1(mailSidebarCollapsedKey), collapsed);
  emit mailSidebarCollapsedChanged();
}

}  // namespace tovrin_app
