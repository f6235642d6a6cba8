#include "tovrin_app_platform/date_texts.hpp"

#include <QRegularExpression>

namespace tovrin_app {

QString abbreviatedDateFormat(const QLocale& locale) {
  // The pattern is the locale's own (not outside text): its weekday field and what follows it go.
  static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
  QString format = locale.dateFormat(QLocale::LongFormat);
  format.remove(weekday);
  format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  return format.trimmed();
}

QString abbreviatedDate(const QDate& date, const QLocale& locale) {
  return locale.toString(date, abbreviatedDateFormat(locale));
}

}  // namespace tovrin_app
