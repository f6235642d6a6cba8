#pragma once

#include <QDir>
#include <QString>
#include <QUrl>

namespace tovrin_app {

// A file dialog's answer as a path on this computer, or empty when it names none. Qt Quick's own
// dialog answers a typed name as a bare absolute path rather than a file: URL.
inline QString localPathOfDialogAnswer(const QUrl& file) {
  if (file.isLocalFile()) return file.toLocalFile();
  if (file.scheme().isEmpty() && QDir::isAbsolutePath(file.path())) return file.path();
  return {};
}

}  // namespace tovrin_app
