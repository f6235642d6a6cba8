/*
 * Turns JSON payloads into typed values, typed results back into JSON, and an operation's name
 * into a call. dispatch() looks the name up in a table and hands the raw payload text to the
 * entry's function, which can use read_payload() and write_answer() on its way in and out. A
 * JsonError met in these helpers is rethrown as ProviderError::parse_failed with the same text.
 */
#pragma once
// Payload reading, answer writing and the name tables shared by the session dispatchers.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_wire/payloads.hpp"
#include "tovrin_wire/records.hpp"

namespace tovrin_ffi::session_invoke::detail {

// The answer of an operation without a value.
inline const std::string kNoValue = "{}";

template <class T>
T read_payload(std::string_view text) {
  try {
    return tovrin_wire::from_json<T>(text);
  } catch (const tovrin_wire::JsonError& e) {
    throw tovrin_domain::ProviderError::parse_failed(e.what());
  }
}

template <class T>
std::string write_answer(const T& value) {
  try {
    return tovrin_wire::to_json(value);
  } catch (const tovrin_wire::JsonError& e) {
    throw tovrin_domain::ProviderError::parse_failed(e.what());
  }
}

inline std::optional<tovrin_domain::SyncToken> token_of(const std::optional<std::string>& text) {
  // An empty string still makes a token; an absent one alone gives nullopt.
  if (!text) return std::nullopt;
  return tovrin_domain::SyncToken{*text};
}

// {"<key>":[...],"nextSyncToken":text|null}
template <class T>
std::string write_sync_page(std::string_view key, const std::vector<T>& items,
                            const std::optional<tovrin_domain::SyncToken>& next) {
  try {
    tovrin_wire::Writer out;
    auto o = out.object();
    o.key(key);
    tovrin_wire::write(out, items);
    o.key("nextSyncToken");
    tovrin_wire::write(out, next);
    o.end();
    return out.take();
  } catch (const tovrin_wire::JsonError& e) {
    throw tovrin_domain::ProviderError::parse_failed(e.what());
  }
}

template <class Provider>
struct Operation {
  std::string_view name;
  // A plain function pointer, so an entry cannot carry captured state: what it needs arrives
  // through these three arguments.
  std::string (*run)(const Provider&, const tovrin_domain::AccountId&, std::string_view payload);
};

// Names match whole and case-sensitively; anything else is Unknown(prefix + the name as sent).
template <class Provider>
std::string dispatch(std::span<const Operation<Provider>> operations, std::string_view unknown_prefix,
                     const Provider& provider, const tovrin_domain::AccountId& account_id, std::string_view operation,
                     std::string_view payload) {
  // Searched in table order, so the first of two entries with the same name wins; an empty table
  // goes straight to the throw.
  for (const auto& op : operations) {
    if (op.name == operation) return op.run(provider, account_id, payload);
  }
  throw tovrin_domain::ProviderError::unknown(std::string(unknown_prefix) + std::string(operation));
}

}  // namespace tovrin_ffi::session_invoke::detail
