#pragma once
// Reading Graph reply bodies into their wire records.
//
// Every record is a plain struct whose members carry Graph's JSON keys, read by the
// project's strict reader: keys matched exactly, undeclared keys skipped (still checked
// to be well-formed), a repeated declared key or an absent required key refused, an
// optional member absent or null left empty, and the positional array form accepted.
#include <string_view>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_wire/codec.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_graph::graph {

// Reads a whole reply body as T; an unreadable body is ProviderError::ParseFailed with
// the reader's message (fault, line and column).
template <class T>
T read_reply(std::string_view body) {
  try {
    return tovrin_wire::from_json<T>(body);
  } catch (const tovrin_wire::JsonError& e) {
    throw tovrin_domain::ProviderError::parse_failed(e.what());
  }
}

}  // namespace tovrin_providers_graph::graph
