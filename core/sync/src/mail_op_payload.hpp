#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tovrin_domain/text.hpp"
#include "tovrin_sync/mail_op.hpp"
#include "tovrin_wire/reader.hpp"
#include "tovrin_wire/records.hpp"

// A queued operation's JSON payload, read the same way by the queue and by the executor that
// carries the operation out, so both agree on what an operation names.
namespace tovrin_sync::mail_op::payload {

using nlohmann::json;

inline json parse(std::string_view text) {
  json v = json::parse(text, nullptr, false);
  return v.is_discarded() ? json() : v;
}

inline const json* field(const json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

// A record written as a JSON object; anything else, or an object that does not read, is absent.
template <class T>
std::optional<T> read_record(const json* v) {
  if (!v || !v->is_object()) return std::nullopt;
  try {
    return tovrin_wire::from_json<T>(v->dump());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

template <class T>
std::optional<T> read_record(const json& v) {
  return read_record<T>(&v);
}

// The folder a queued move takes its message to: a folder record or the provider folder id.
inline std::optional<tovrin_domain::MailboxId> move_target(const AccountId& account, const json& payload) {
  const json* v = field(payload, "targetMailboxId");
  if (!v) return std::nullopt;
  if (auto record = read_record<tovrin_domain::MailboxId>(v)) return record;
  if (v->is_string()) return tovrin_domain::MailboxId{account, tovrin_domain::normalize(v->get_ref<const std::string&>())};
  return std::nullopt;
}

}  // namespace tovrin_sync::mail_op::payload
