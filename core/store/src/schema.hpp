#pragma once

namespace tovrin_store::detail {

extern const char* const kSchemaScript;
extern const char* const kFtsTriggerSql;
extern const char* const kCalendarRebuildScript;

inline constexpr int kSchemaVersion = 36;

}  // namespace tovrin_store::detail
