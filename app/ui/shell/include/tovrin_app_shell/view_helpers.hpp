#pragma once
// Small texts several screens share: section help texts, hover tips, short labels of calendar or
// list sources, byte counts. Pure functions; no state.

#include <QString>

#include "tovrin_app_model/model_state.hpp"

namespace tovrin_app {

// The tip of a section's toolbar button: "Switch to Mail", ..., "Open Settings".
QString toolbarHelpText(AppSection section);
// A hover tip as shown: trimmed; blank means no tip.
QString hoverTipText(const QString& text);
// A source's short name: a URL's last path part, else its host, else the text unchanged.
QString shortListLabel(const QString& text);
// A byte count in the desktop's file-size style (decimal units: "1.5 MB").
QString formattedByteCount(qint64 bytes);

}  // namespace tovrin_app
