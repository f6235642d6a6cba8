#pragma once

#include <string>

namespace tovrin_store::detail {

extern const char* const kSchemaScript;
extern const char* const kCalendarRebuildScript;

// The full-text table, which keeps no copy of the text: it reads it from the message rows
// through the view messagesFtsContent (keyed by the message rowid).
std::string fts_objects_sql();
// The trigger that takes a deleted message's words out of the full-text index.
const std::string& fts_trigger_sql();

inline constexpr int kSchemaVersion = 36;

}  // namespace tovrin_store::detail
