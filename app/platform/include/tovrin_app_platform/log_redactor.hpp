#pragma once
// Masks e-mail addresses, bearer and Basic credentials, passwords, secrets and OAuth tokens in
// text before it is logged or exported. Stateless; any thread.

#include <QString>

namespace tovrin_app::LogRedactor {

QString redact(const QString& text);

}  // namespace tovrin_app::LogRedactor
