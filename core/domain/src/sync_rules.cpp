/*
 * Decides which messages a sync window covers and how an incoming message is combined with the
 * stored one. Filter codes turn into a cut-off time that includes_message compares with the
 * receive time. with_preserved_local_metadata starts from the incoming copy, fills gaps and
 * placeholders from the existing message, and leaves the flags to merge_sync_flags.
 */
#include "tovrin_domain/sync_rules.hpp"

#include <algorithm>
#include <array>

#include "tovrin_domain/text.hpp"

namespace tovrin_domain {
namespace {

// Window spans in seconds by code; code 0 has no cut-off.
constexpr std::array<std::int64_t, 8> kSpanSeconds{0, 86400, 259200, 604800, 1209600, 2592000, 7776000, 15552000};

// Merged flags are ordered by wire name, not by code.
int flag_rank(MessageFlag flag) {
  switch (flag) {
    case MessageFlag::answered: return 0;
    case MessageFlag::deleted: return 1;
    case MessageFlag::draft: return 2;
    case MessageFlag::forwarded: return 3;
    case MessageFlag::read: return 4;
    case MessageFlag::starred: return 5;
  }
  // A value outside the enum sorts after the known flags.
  return 6;
}

bool contains(const std::vector<MessageFlag>& flags, MessageFlag flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

bool sender_missing_or_placeholder(const MailAddress& from) {
  return trim_unicode_whitespace(from.email).empty() || from.is_unknown_sender_placeholder();
}

void keep_existing_when_empty(std::optional<std::string>& incoming, const std::optional<std::string>& existing) {
  // An empty string counts as missing, so an empty incoming body cannot wipe a stored one.
  if (!incoming || incoming->empty()) incoming = existing;
}

}  // namespace

std::optional<MailSyncFilterType> mail_sync_filter_type_from_code(std::int32_t code) {
  // The bounds match the eight entries of kSpanSeconds; a new code needs a new span and a change
  // to the check in local_sync_cutoff too.
  if (code < 0 || code > 7) return std::nullopt;
  return static_cast<MailSyncFilterType>(code);
}

MailSyncFilterType mail_sync_filter_type_from_setting(std::int32_t code) {
  // An unusable setting, such as 9 or -1, widens the window to everything instead of failing.
  return mail_sync_filter_type_from_code(code).value_or(MailSyncFilterType::all);
}

std::optional<Timestamp> local_sync_cutoff(MailSyncFilterType filter, Timestamp now) {
  const auto code = static_cast<std::int32_t>(filter);
  // nullopt means no limit, not an error. Code 3 gives now minus 604800 seconds, which is seven
  // days; the range check also keeps the index inside the table.
  if (code <= 0 || code > 7) return std::nullopt;
  return now - std::chrono::seconds{kSpanSeconds[static_cast<std::size_t>(code)]};
}

bool includes_message(MailSyncFilterType filter, Timestamp received_at, Timestamp now) {
  const auto cutoff = local_sync_cutoff(filter, now);
  // The limit is inclusive: a message received exactly at the cut-off is still in the window.
  return !cutoff || received_at >= *cutoff;
}

namespace merge {

bool is_placeholder_sync_subject(std::string_view subject) {
  // Blank subjects and "(No Subject)" in any ASCII case, with or without surrounding white space,
  // count as placeholders.
  const std::string_view trimmed = trim_unicode_whitespace(subject);
  return trimmed.empty() || equals_ignore_ascii_case(trimmed, "(no subject)");
}

std::vector<MessageFlag> merge_sync_flags(const std::vector<MessageFlag>& incoming,
                                          const std::vector<MessageFlag>& existing,
                                          std::optional<bool> read_state, std::optional<bool> starred_state,
                                          std::optional<bool> draft_state) {
  std::vector<MessageFlag> out;
  // Read, starred and draft are held back for the step below. The other flags come from incoming
  // alone, so a stored answered flag that incoming lacks is dropped.
  for (MessageFlag flag : incoming)
    if (flag != MessageFlag::read && flag != MessageFlag::starred && flag != MessageFlag::draft) out.push_back(flag);

  const std::pair<MessageFlag, std::optional<bool>> governed[] = {
      {MessageFlag::read, read_state}, {MessageFlag::starred, starred_state}, {MessageFlag::draft, draft_state}};
  for (const auto& [flag, state] : governed) {
    // A given state beats both lists: a read_state of false removes read even when both contain
    // it. With no state, the flag stays if either list has it.
    const bool keep = state ? *state : (contains(incoming, flag) || contains(existing, flag));
    if (keep) out.push_back(flag);
  }

  // std::unique removes only neighbouring duplicates, so the sort must come first. Incoming
  // {starred, answered, answered} with no states ends as {answered, starred}.
  std::stable_sort(out.begin(), out.end(),
                   [](MessageFlag a, MessageFlag b) { return flag_rank(a) < flag_rank(b); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool should_preserve_existing_headers_over_partial_sync(const Message& incoming, const Message& existing) {
  // Partial means that subject, sender and recipients are all missing; a single recipient is
  // enough to make the incoming headers count as real.
  const bool incoming_partial = is_placeholder_sync_subject(incoming.subject) &&
                                sender_missing_or_placeholder(incoming.from) && incoming.to.empty();
  if (!incoming_partial) return false;
  // The existing headers are worth keeping only if they hold a real subject or a real sender.
  if (!is_placeholder_sync_subject(existing.subject)) return true;
  return !sender_missing_or_placeholder(existing.from);
}

Message with_preserved_local_metadata(Message incoming, const Message& existing) {
  if (!incoming.follow_up_at) incoming.follow_up_at = existing.follow_up_at;
  if (!incoming.category) incoming.category = existing.category;

  // A placeholder sender is replaced whole. Otherwise only a missing name is borrowed, and only
  // for the same address, so one person's name never lands on another's address.
  if (incoming.from.is_unknown_sender_placeholder() && !existing.from.is_unknown_sender_placeholder()) {
    incoming.from = existing.from;
  } else if (!incoming.from.name && existing.from.name && !trim_unicode_whitespace(*existing.from.name).empty() &&
             equals_ignore_ascii_case(incoming.from.email, existing.from.email)) {
    incoming.from.name = existing.from.name;
  }

  if (is_placeholder_sync_subject(incoming.subject) && !is_placeholder_sync_subject(existing.subject))
    incoming.subject = existing.subject;

  if (should_preserve_existing_headers_over_partial_sync(incoming, existing)) {
    incoming.subject = existing.subject;
    incoming.from = existing.from;
    incoming.received_at = existing.received_at;
  }

  keep_existing_when_empty(incoming.body_html, existing.body_html);
  keep_existing_when_empty(incoming.body_plain, existing.body_plain);
  if (!incoming.raw_rfc822 || incoming.raw_rfc822->empty()) incoming.raw_rfc822 = existing.raw_rfc822;
  keep_existing_when_empty(incoming.snippet, existing.snippet);

  // An empty incoming list is taken as not fetched, not as a removal, so known attachments stay.
  if (incoming.attachments.empty() && !existing.attachments.empty()) incoming.attachments = existing.attachments;

  // The merge reads the three sync states, so it must run before they are reset. Once cleared,
  // they cannot be applied a second time when the result is merged again.
  incoming.flags = merge_sync_flags(incoming.flags, existing.flags, incoming.sync_read_state,
                                    incoming.sync_starred_state, incoming.sync_draft_state);
  incoming.sync_read_state.reset();
  incoming.sync_starred_state.reset();
  incoming.sync_draft_state.reset();
  return incoming;
}

}  // namespace merge
}  // namespace tovrin_domain
