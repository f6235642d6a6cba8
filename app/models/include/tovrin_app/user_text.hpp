#pragma once
// The one text users read for a failure: a sentence, never a type name, id or the server's JSON.
// Logs keep the failure's own text (futures::describe).

#include <QString>
#include <exception>

#include "tovrin_app/provider_error.hpp"

namespace tovrin_app {

inline QString userText(const std::exception_ptr& error) { return QString::fromStdString(userFacingText(error)); }

// The failure's own words, for the log and for judging it: a provider error's carried message,
// else the exception's text; the user text when there is neither.
inline QString detailText(const std::exception_ptr& error) {
  const auto carried = carriedMessage(error);
  return carried && !carried->empty() ? QString::fromStdString(*carried) : userText(error);
}

// The same for words a server or the core stored as text (a queued change's last error).
inline QString userText(const QString& detail) { return QString::fromStdString(userFacingText(detail.toStdString())); }

}  // namespace tovrin_app
