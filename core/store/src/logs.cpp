/*
 * Keeps the application log in the appLogs table: entries are appended, purged by age or all at
 * once, and listed newest first. Times are stored and compared in SQL in the form util::format_dt
 * gives, so the age filters rely on that form sorting in time order.
 */
#include "common.hpp"
#include "tovrin_domain/wire_names.hpp"
#include "tovrin_store/store.hpp"

namespace tovrin_store {

using tovrin_domain::AppLogEntry;
using tovrin_domain::AppLogLevel;

// entry.id is not written; the id that list_logs returns comes from the table.
void MailStore::append_log(const AppLogEntry& entry) {
  db_->prepare("INSERT INTO appLogs (createdAt, level, source, message, contextJSON) VALUES (?1, ?2, ?3, ?4, ?5)")
      .bind(1, util::format_dt(entry.created_at))
      .bind(2, tovrin_domain::to_wire_name(entry.level))
      .bind(3, entry.source)
      .bind(4, entry.message)
      .bind(5, entry.context_json)
      .run();
}

// An entry stamped exactly at the given moment stays, just as list_logs includes one stamped
// exactly at since.
void MailStore::purge_logs(Timestamp before) {
  db_->prepare("DELETE FROM appLogs WHERE createdAt < ?1").bind(1, util::format_dt(before)).run();
}

void MailStore::delete_all_logs() { db_->prepare("DELETE FROM appLogs").run(); }

std::vector<AppLogEntry> MailStore::list_logs(std::optional<Timestamp> since, std::int32_t limit) {
  auto stmt = db_->prepare(since ? "SELECT id, createdAt, level, source, message, contextJSON FROM appLogs WHERE "
                                   "createdAt >= ?2 ORDER BY createdAt DESC LIMIT ?1"
                                 : "SELECT id, createdAt, level, source, message, contextJSON FROM appLogs ORDER BY "
                                   "createdAt DESC LIMIT ?1");
  stmt.bind(1, limit);
  // Only the filtered query has a second parameter, so it is bound under the same condition that
  // chose the text.
  if (since) stmt.bind(2, util::format_dt(*since));
  std::vector<AppLogEntry> out;
  const auto now = this->now();
  while (stmt.step()) {
    AppLogEntry e;
    e.id = stmt.int64(0);
    e.created_at = detail::time_or(stmt.text(1), now);
    const auto level = stmt.text(2);
    // Unrecognised level text reads as info, so the entry is still listed.
    e.level = level == "debug" ? AppLogLevel::debug
              : level == "warning" ? AppLogLevel::warning
              : level == "error" ? AppLogLevel::error
                                 : AppLogLevel::info;
    e.source = stmt.text(3);
    e.message = stmt.text(4);
    e.context_json = stmt.opt_text(5);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace tovrin_store
