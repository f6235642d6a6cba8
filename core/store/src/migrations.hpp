#pragma once

#include <string_view>

#include "db.hpp"
#include "tovrin_store/store.hpp"

namespace tovrin_store::calendar_schema {
// Rebuilds an old calendarEvents layout (with an "id" column) or adds the iCalendar columns.
void migrate_calendar_events_schema(detail::Db& db);
}  // namespace tovrin_store::calendar_schema

namespace tovrin_store::account_dedupe {
// Merges account rows whose ids are one UUID in different letter case.
void dedupe_accounts_case_variants(detail::Db& db);
// Deletes the duplicate's rows of a table whose key is also held by the kept account.
void delete_child_conflicts(detail::Db& db, std::string_view table, std::string_view key_column,
                            std::string_view duplicate_id, std::string_view kept_id);
// Rewrites child rows whose accountId matches an account only when case is ignored.
void normalize_account_id_casing(detail::Db& db);
}  // namespace tovrin_store::account_dedupe

namespace tovrin_store::detail {
// Creates the full-text table and its delete trigger, or replaces a full-text table that kept its
// own copy of the text, took text of another version or another tokenizer's words (its index is
// then made again from the message rows by rebuild_search_index_step, small stores at once) and
// an older trigger.
void migrate_fts_external_content(Db& db);
SearchIndexRebuild rebuild_search_index_step(Db& db, std::int32_t max_messages);
SearchIndexRebuild search_index_rebuild_state(Db& db);
// Whether a message's bodies are read from its source instead of kept beside it.
void migrate_bodies_from_source(Db& db);
// The end of a run's claim on a queued operation (its lease), apart from the time the
// operation is next due, so that a claim is never taken for a retry's wait.
void migrate_mail_op_claims(Db& db);
// Gives folder-index rows the values lists and counts read instead of the message rows
// (received time, body payload, readiness, unread) and their index. Does nothing once done.
void migrate_list_readiness(Db& db);
// Keeps a copy of the message columns a list row shows (all but the bodies and the raw
// source) in a compact table of its own, written beside every message write, so that listing
// never reads the message rows with their bodies. Does nothing once done.
void migrate_list_columns(Db& db);
// Keeps each folder's total and unread counts of list-ready messages in a table of its own,
// kept by triggers on the folder-index rows, so that counts never walk the folder. Builds it
// again when it or one of its triggers is missing.
void migrate_list_counts(Db& db);
}  // namespace tovrin_store::detail
