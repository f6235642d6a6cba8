#pragma once

#include <string>
#include <string_view>

#include "db.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_store/util.hpp"

namespace tovrin_store::detail {

// The one account text every read and write uses: the id as the accounts table holds it,
// or the canonical text when no account row matches.
inline std::string account_text(Db& db, const tovrin_domain::AccountId& id) {
  try {
    return util::resolve_stored_account_id(db, id);
  } catch (const StoreError&) {
    return id.to_string();
  }
}

inline tovrin_domain::AccountId account_or_nil(std::string_view text) {
  return tovrin_domain::AccountId::try_parse(text).value_or(tovrin_domain::AccountId{});
}

inline tovrin_domain::Timestamp time_or(std::string_view text, tovrin_domain::Timestamp fallback) {
  try {
    return util::parse_dt(text);
  } catch (const StoreError&) {
    return fallback;
  }
}

inline std::optional<tovrin_domain::Timestamp> opt_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  try {
    return util::parse_dt(*text);
  } catch (const StoreError&) {
    return std::nullopt;
  }
}

inline std::optional<std::string> opt_format(const std::optional<tovrin_domain::Timestamp>& t) {
  if (!t) return std::nullopt;
  return util::format_dt(*t);
}

}  // namespace tovrin_store::detail
