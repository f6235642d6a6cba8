/*
 * Each record carries the application's own id beside the account and the provider's id for the
 * same item. Equality covers all fields, so two copies of one task with different titles are
 * unequal though their ids match; compare ids to ask whether it is the same item.
 */
#pragma once
// The task and contact records. Plain values; never touch storage.

#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/ids.hpp"

namespace tovrin_app {

struct ReminderTask {
  ReminderTaskID id;
  AccountID accountId{Uuid{}};
  std::string providerTaskId;
  std::string listId;
  std::string title;
  std::optional<std::string> notes;
  std::optional<Instant> dueDate;
  std::optional<Instant> startDate;
  std::optional<Instant> completedAt;
  std::optional<std::int64_t> priority;
  std::optional<std::string> recurrenceRule;

  ReminderTask() = default;
  // Fields stored as given; without an id, the (trimmed) identity of account, list and task.
  ReminderTask(std::optional<ReminderTaskID> id, AccountID accountId, std::string providerTaskId, std::string listId,
               std::string title);

  friend bool operator==(const ReminderTask&, const ReminderTask&) = default;
};
std::size_t hashValue(const ReminderTask& t) noexcept;

struct Contact {
  ContactID id;
  AccountID accountId{Uuid{}};
  std::string providerContactId;
  std::string displayName;
  std::optional<std::string> givenName;
  std::optional<std::string> familyName;
  std::vector<std::string> emails;
  std::vector<std::string> phones;
  std::optional<std::string> organization;
  // None and an empty byte string are different values to ==.
  std::optional<Bytes> photoData;

  Contact() = default;
  // Takes four of the ten fields; names, emails, phones and the rest are assigned afterwards.
  Contact(std::optional<ContactID> id, AccountID accountId, std::string providerContactId, std::string displayName);

  friend bool operator==(const Contact&, const Contact&) = default;
};
// Contacts that compare equal must give the same hash.
std::size_t hashValue(const Contact& c) noexcept;

}  // namespace tovrin_app

TOVRIN_APP_STD_HASH(ReminderTask)
TOVRIN_APP_STD_HASH(Contact)
