#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_domain/bytes.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_domain/uuid.hpp"

namespace tovrin_domain {

// Fields in JSON key order (10). photo_data is written as an array of numbers, not base64.
struct Contact {
  ContactId id;
  AccountId account_id;
  std::string provider_contact_id;
  std::string display_name;
  std::optional<std::string> given_name;
  std::optional<std::string> family_name;
  std::vector<std::string> emails;
  std::vector<std::string> phones;
  std::optional<std::string> organization;
  std::optional<Bytes> photo_data;

  friend bool operator==(const Contact&, const Contact&) = default;
};

// Fields in JSON key order (10). Identity is (account_id, list_id, provider_task_id); no "id" key.
struct ReminderTask {
  AccountId account_id;
  std::string provider_task_id;
  std::string list_id;
  std::string title;
  std::optional<std::string> notes;
  std::optional<Timestamp> due_date;
  std::optional<Timestamp> start_date;
  std::optional<Timestamp> completed_at;
  std::optional<std::int32_t> priority;  // 1 high, 5 normal, 9 low
  std::optional<std::string> recurrence_rule;

  ReminderTaskId task_id() const { return ReminderTaskId{account_id, list_id, provider_task_id}; }

  friend bool operator==(const ReminderTask&, const ReminderTask&) = default;
};

// JSON keys "accountId", "messageId", "bodyHash", "findingsJSON" (also read as "findingsJson"
// and "findings_json"), "scannedAt", "scanEngineVersion".
struct PhishingScanPersistedRecord {
  AccountId account_id;
  MessageId message_id;
  std::string body_hash;
  std::string findings_json;
  Timestamp scanned_at{};
  std::int32_t scan_engine_version = 0;

  friend bool operator==(const PhishingScanPersistedRecord&, const PhishingScanPersistedRecord&) = default;
};

// Exactly one of message_id and sender_email_lower is present. Written only.
struct PhishingNotPhishingRule {
  Uuid id;
  AccountId account_id;
  std::optional<MessageId> message_id;
  std::optional<std::string> sender_email_lower;
  Timestamp created_at{};

  friend bool operator==(const PhishingNotPhishingRule&, const PhishingNotPhishingRule&) = default;
};

}  // namespace tovrin_domain
