/*
 * Merges one calendar's server result into the working list and the store without losing events
 * changed locally a short while ago. A full result replaces the calendar's events, except those
 * that a recent mark protects; a delta applies removals and upserts by provider id. The marks are
 * shared by both steps and shrink as the server returns the marked events.
 * apply_calendar_sync_result merges in memory first, then writes the store, and saves the sync
 * token last.
 */
#include "tovrin_sync/calendar_sync.hpp"

#include <unordered_map>
#include <utility>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_store/store.hpp"

namespace tovrin_sync::calendar_sync {

namespace {

bool recently_changed(const RecentMutations& marks, const std::string& provider_event_id, const Timestamp& cutoff) {
  auto it = marks.find(provider_event_id);
  // Strictly later than the cutoff: a mark exactly as old as the protection window no longer
  // protects, and an event without a mark never does.
  return it != marks.end() && it->second > cutoff;
}

Timestamp cutoff_now(const Clock& clock) { return add_seconds(clock(), -kProtectionWindowSecs); }

template <class F>
void store_write(F&& f) {
  try {
    f();
  } catch (const tovrin_store::StoreError& e) {
    // Store failures leave as ProviderError, so that callers handle one error type for a calendar
    // sync; other exceptions pass through.
    throw tovrin_domain::ProviderError::unknown(e.what());
  }
}

}  // namespace

bool event_matches_eas_calendar_removal(std::string_view event_provider_id, std::string_view removed_id) {
  if (event_provider_id == removed_id) return true;
  // The '#' keeps a removal from hitting ids that merely share a prefix: removing "5:1" matches
  // "5:1" and "5:1#a", but not "5:12". The size test comes first so that the index after the
  // prefix exists.
  return event_provider_id.size() > removed_id.size() && event_provider_id.substr(0, removed_id.size()) == removed_id &&
         event_provider_id[removed_id.size()] == '#';
}

std::set<std::string> server_id_set(const CalendarSyncResult& result) {
  std::set<std::string> ids;
  for (const auto& e : result.events) ids.insert(e.provider_event_id);
  return ids;
}

std::vector<CalendarEvent> protected_events_for_full_replace(const std::vector<CalendarEvent>& events,
                                                             std::string_view calendar_id,
                                                             const std::set<std::string>& server_ids,
                                                             const RecentMutations& marks, const Clock& clock) {
  const Timestamp cutoff = cutoff_now(clock);
  std::vector<CalendarEvent> kept;
  for (const auto& e : events) {
    // An event the server lists is left out even when marked, since the server's copy takes its
    // place and keeping both would duplicate it.
    if (e.calendar_id != calendar_id || server_ids.contains(e.provider_event_id)) continue;
    if (recently_changed(marks, e.provider_event_id, cutoff)) kept.push_back(e);
  }
  return kept;
}

CalendarMergeResult merge_calendar_collection_sync(std::vector<CalendarEvent> working, std::string_view calendar_id,
                                                   const CalendarSyncResult& result, RecentMutations marks,
                                                   const Clock& clock) {
  std::vector<CalendarEvent> merged;
  std::vector<CalendarEvent> current;
  // Events of other calendars go straight to the output and are not touched again.
  for (auto& e : working) (e.calendar_id == calendar_id ? current : merged).push_back(std::move(e));
  const std::set<std::string> server_ids = server_id_set(result);

  if (!is_delta(result)) {
    auto kept = protected_events_for_full_replace(current, calendar_id, server_ids, marks, clock);
    merged.insert(merged.end(), result.events.begin(), result.events.end());
    for (auto& e : kept) merged.push_back(std::move(e));
  } else {
    // Keyed by provider id: of several current events with one id the later stays.
    std::vector<std::string> order;
    // The map gives no stable order, so `order` remembers when each id was first inserted; an
    // updated event keeps its old place.
    std::unordered_map<std::string, CalendarEvent> by_id;
    auto put = [&](CalendarEvent e) {
      auto [it, inserted] = by_id.insert_or_assign(e.provider_event_id, std::move(e));
      if (inserted) order.push_back(it->first);
    };
    for (auto& e : current) put(std::move(e));
    // Removals run before the upserts, so an event that the delta both removes and returns stays
    // in the list.
    for (const auto& removed : *result.removed_provider_event_ids)
      std::erase_if(by_id, [&](const auto& kv) { return event_matches_eas_calendar_removal(kv.first, removed); });
    for (const auto& e : result.events) put(e);
    for (const auto& id : order) {
      auto it = by_id.find(id);
      if (it == by_id.end()) continue;
      merged.push_back(std::move(it->second));
      // An id removed and then put again stands twice in `order`, as A, A. The first A moves the
      // event out and erases it; the second finds nothing and is skipped, so the event appears
      // once.
      by_id.erase(it);
    }
  }
  // The server has returned these events, so their marks have done their work. Marks of other ids
  // stay, including expired ones.
  for (const auto& id : server_ids) marks.erase(id);
  return {std::move(merged), std::move(marks)};
}

void apply_calendar_sync_result(tovrin_store::MailStore& store, const AccountId& account, std::string_view calendar_id,
                                const std::vector<CalendarEvent>& stored_events, std::vector<CalendarEvent>& working,
                                RecentMutations& marks, const CalendarSyncResult& result, const Clock& clock) {
  auto merged = merge_calendar_collection_sync(working, calendar_id, result, marks, clock);
  working = std::move(merged.events);
  marks = std::move(merged.recent_mutations);

  if (!is_delta(result)) {
    // Protection is worked out again from the stored events, which may differ from the working
    // list. The marks just dropped do not matter, as they belong to ids the server listed.
    auto keep = protected_events_for_full_replace(stored_events, calendar_id, server_id_set(result), marks, clock);
    std::vector<CalendarEvent> replacement = result.events;
    replacement.insert(replacement.end(), keep.begin(), keep.end());
    store_write([&] { store.replace_calendar_events(account, calendar_id, replacement); });
  } else {
    store_write([&] {
      for (const auto& e : result.events) store.upsert_calendar_event(e);
      for (const auto& removed : *result.removed_provider_event_ids)
        for (const auto& stored : stored_events)
          if (stored.calendar_id == calendar_id &&
              event_matches_eas_calendar_removal(stored.provider_event_id, removed))
            store.delete_calendar_event(stored.id);
    });
  }
  // Comes after the event writes: if one throws, the old token stays and the next sync can fetch
  // the same changes again. A result without a token leaves the stored one as it is.
  if (result.next_sync_token) store_write([&] { store.save_calendar_sync_token(account, calendar_id, result.next_sync_token->value); });
}

}  // namespace tovrin_sync::calendar_sync
