#include "tovrin_app_shell/view_helpers.hpp"

#include <QLocale>
#include <QStringList>
#include <QUrl>

namespace tovrin_app {

QString toolbarHelpText(AppSection section) {
  if (section == AppSection::settings) return QStringLiteral("Open Settings");
  return QStringLiteral("Switch to ") + rawValue(section);
}

QString hoverTipText(const QString& text) { return text.trimmed(); }

QString shortListLabel(const QString& text) {
  // Only absolute URLs count: a plain word is not a relative path here.
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return text;
  const QStringList parts = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (!parts.isEmpty()) return parts.last();
  if (!url.host().isEmpty()) return url.host();
  return text;
}

QString formattedByteCount(qint64 bytes) {
  // One shared locale formatter, as the desktop's file managers count (powers of 1000).
  static const QLocale locale;
  return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

}  // namespace tovrin_app
