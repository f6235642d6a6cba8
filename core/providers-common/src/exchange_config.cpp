#include "tovrin_providers_common/exchange_config.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_wire/codec.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_common::exchange_config {

using tovrin_domain::ProviderError;
using tovrin_wire::Field;
using tovrin_wire::FieldKind;
using tovrin_wire::Reader;
using tovrin_wire::RecordReader;
using tovrin_wire::RecordShape;

namespace {

// An object of text values; names are free. Null counts as empty.
void read_string_map(Reader& r, std::map<std::string, std::string>& out) {
  out.clear();
  if (r.read_null()) return;
  int c = r.peek_after_ws();
  if (c != '{') {
    if (c < 0) r.fail_peek("EOF while parsing a value");
    r.fail_invalid_type("a map");
  }
  r.enter_level();
  r.bump();
  bool first = true;
  for (;;) {
    c = r.peek_after_ws();
    if (c == '}') {
      r.bump();
      r.leave_level();
      return;
    }
    if (!first) {
      if (c != ',') r.fail_peek(c < 0 ? "EOF while parsing an object" : "expected `,` or `}`");
      r.bump();
      c = r.peek_after_ws();
      if (c == '}') r.fail_peek("trailing comma");
    }
    if (c < 0) r.fail_peek("EOF while parsing an object");
    first = false;
    if (c != '"') r.fail_peek("key must be a string");
    r.bump();
    std::string key(r.parse_string_body());
    r.expect_colon();
    out[key] = r.read_string();
  }
}

}  // namespace

// Record readers, found by argument-dependent lookup from tovrin_wire::from_json.
void read(Reader& r, ExchangePersistedEndpoints& v);
void read(Reader& r, ExchangeEwsPersistedConfig& v);
void read(Reader& r, FlatEwsConfig& v);
void read(Reader& r, FlatEasConfig& v);

void read(Reader& r, ExchangePersistedEndpoints& v) {
  static const RecordShape kShape{"ExchangePersistedEndpoints",
                                  {{"ewsUrl", FieldKind::optional},
                                   {"mapiHttpUrl", FieldKind::optional},
                                   {"protocols", FieldKind::defaulted}}};
  for (RecordReader rec(r, kShape); rec.next();) {
    switch (rec.field()) {
      case 0: tovrin_wire::read(r, v.ews_url); break;
      case 1: tovrin_wire::read(r, v.mapi_http_url); break;
      case 2: read_string_map(r, v.protocols); break;
    }
  }
}

void read(Reader& r, ExchangeEwsPersistedConfig& v) {
  static const RecordShape kShape{"ExchangeEwsPersistedConfig",
                                  {{"emailAddress"}, {"endpoints"}, {"basicUsername", FieldKind::optional}}};
  for (RecordReader rec(r, kShape); rec.next();) {
    switch (rec.field()) {
      case 0: r.read_string(v.email_address); break;
      case 1: read(r, v.endpoints); break;
      case 2: tovrin_wire::read(r, v.basic_username); break;
    }
  }
}

void read(Reader& r, FlatEwsConfig& v) {
  static const RecordShape kShape{"FlatEwsConfig", {{"ewsUrl"}, {"username", FieldKind::optional}}};
  for (RecordReader rec(r, kShape); rec.next();) {
    switch (rec.field()) {
      case 0: r.read_string(v.ews_url); break;
      case 1: tovrin_wire::read(r, v.username); break;
    }
  }
}

void read(Reader& r, FlatEasConfig& v) {
  static const RecordShape kShape{"FlatEasConfig",
                                  {{"activeSyncUrl", FieldKind::optional},
                                   {"easUrl", FieldKind::optional},
                                   {"username", FieldKind::optional}}};
  for (RecordReader rec(r, kShape); rec.next();) {
    switch (rec.field()) {
      case 0: tovrin_wire::read(r, v.active_sync_url); break;
      case 1: tovrin_wire::read(r, v.eas_url); break;
      case 2: tovrin_wire::read(r, v.username); break;
    }
  }
}

namespace {

net::ParsedUrl parse_or_fail(std::string_view text) {
  try {
    return net::parse_url(std::string(text));
  } catch (const std::invalid_argument& e) {
    throw ProviderError::parse_failed(e.what());
  }
}

std::optional<std::string> user_name_of(const ExchangeEwsPersistedConfig& config) {
  if (config.basic_username && !text::is_blank(*config.basic_username)) return config.basic_username;
  if (!text::is_blank(config.email_address)) return config.email_address;
  return std::nullopt;
}

ExchangeEwsPersistedConfig read_persisted_or_fail(std::string_view json) {
  try {
    return read_persisted_config(json);
  } catch (const tovrin_wire::JsonError& e) {
    throw ProviderError::parse_failed(e.what());
  }
}

}  // namespace

ExchangeEwsPersistedConfig read_persisted_config(std::string_view json) {
  return tovrin_wire::from_json<ExchangeEwsPersistedConfig>(json);
}

FlatEwsConfig read_flat_ews_config(std::string_view json) { return tovrin_wire::from_json<FlatEwsConfig>(json); }

FlatEasConfig read_flat_eas_config(std::string_view json) { return tovrin_wire::from_json<FlatEasConfig>(json); }

std::string trim_endpoint(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

bool is_active_sync_service_url(std::string_view text) {
  std::string l = text::ascii_lower(text::trim_unicode(text));
  if (l.empty()) return false;
  if (text::contains(l, "microsoft-server-activesync")) return true;
  if (text::contains(l, "activesync")) return !text::contains(l, "exchange.asmx");
  return false;
}

bool is_likely_ews_service_url(std::string_view text) {
  std::string_view t = text::trim_unicode(text);
  if (t.empty()) return false;
  try {
    if (net::parse_url(std::string(t)).host.empty()) return false;
  } catch (const std::invalid_argument&) {
    return false;
  }
  if (is_active_sync_service_url(t)) return false;
  std::string l = text::ascii_lower(t);
  if (text::contains(l, "exchange.asmx") || text::contains(l, "/ews/")) return true;
  return !text::contains(l, "autodiscover");
}

std::string resolve_ews_url(std::string_view text) {
  std::string_view t = text::trim_unicode(text);
  if (t.empty()) throw ProviderError::parse_failed("missing EWS URL");
  if (!is_likely_ews_service_url(t)) throw ProviderError::parse_failed("URL is not a valid EWS service endpoint");
  net::ParsedUrl url = parse_or_fail(t);
  if (url.scheme != "https" && url.scheme != "http") throw ProviderError::parse_failed("invalid EWS URL scheme");
  if (url.host.empty()) throw ProviderError::parse_failed("invalid EWS URL host");
  url.query.reset();
  url.fragment.reset();
  if (text::contains(text::ascii_lower(url.path), "exchange.asmx")) return trim_endpoint(url.serialize());
  url.path = std::string(kEwsPath);
  return url.serialize();
}

std::string normalize_active_sync_url(std::string_view text) {
  net::ParsedUrl url = parse_or_fail(text::trim_unicode(text));
  if (url.scheme != "https" && url.scheme != "http") {
    throw ProviderError::parse_failed("invalid ActiveSync URL scheme");
  }
  if (url.host.empty()) throw ProviderError::parse_failed("invalid ActiveSync URL host");
  url.query.reset();
  url.fragment.reset();
  if (url.path.empty() || url.path == "/") url.path = std::string(kActiveSyncPath);
  return url.serialize();
}

std::optional<std::string> active_sync_from_host_url(std::string_view text) {
  try {
    net::ParsedUrl url = net::parse_url(std::string(text::trim_unicode(text)));
    if (url.host.empty()) return std::nullopt;
    std::string out = url.scheme + "://" + url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
    out += kActiveSyncPath;
    return out;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

std::string resolved_ews_mail_endpoint(const ExchangeEwsPersistedConfig& config) {
  std::vector<std::string> seen;
  if (config.endpoints.ews_url) {
    seen.push_back(*config.endpoints.ews_url);
    if (is_likely_ews_service_url(*config.endpoints.ews_url)) return resolve_ews_url(*config.endpoints.ews_url);
  }
  std::vector<std::string> values;
  for (const auto& [name, value] : config.endpoints.protocols) values.push_back(value);
  std::stable_sort(values.begin(), values.end());
  for (const auto& value : values) {
    if (std::find(seen.begin(), seen.end(), value) != seen.end()) continue;
    seen.push_back(value);
    if (!is_likely_ews_service_url(value)) continue;
    try {
      return resolve_ews_url(value);
    } catch (const ProviderError&) {
      // Try the next candidate.
    }
  }
  throw ProviderError::parse_failed("no EWS endpoint in Exchange autodiscover config");
}

std::string resolved_active_sync_url(const ExchangePersistedEndpoints& endpoints) {
  // The map is ordered by protocol name, which makes the choice deterministic.
  std::vector<std::string> candidates;
  for (const auto& [name, value] : endpoints.protocols) {
    std::string l = text::ascii_lower(value);
    if (text::contains(l, "microsoft-server-activesync") || text::contains(l, "activesync")) {
      candidates.push_back(value);
    }
  }
  for (const auto& value : candidates) {
    if (text::contains(text::ascii_lower(value), "microsoft-server-activesync")) {
      return normalize_active_sync_url(value);
    }
  }
  if (!candidates.empty()) return normalize_active_sync_url(candidates.front());
  if (endpoints.mapi_http_url) {
    if (auto url = active_sync_from_host_url(*endpoints.mapi_http_url)) return *url;
  }
  if (endpoints.ews_url) {
    if (auto url = active_sync_from_host_url(*endpoints.ews_url)) return *url;
  }
  throw ProviderError::parse_failed("no ActiveSync endpoint in Exchange autodiscover config");
}

EndpointAndUser parse_exchange_ews_config(std::string_view json) {
  try {
    FlatEwsConfig flat = read_flat_ews_config(json);
    if (!flat.ews_url.empty()) return {resolve_ews_url(flat.ews_url), flat.username};
  } catch (const tovrin_wire::JsonError&) {
    // Not the flat form: read it as the persisted document below.
  }
  ExchangeEwsPersistedConfig config = read_persisted_or_fail(json);
  std::string endpoint = resolved_ews_mail_endpoint(config);
  return {endpoint, user_name_of(config)};
}

EndpointAndUser parse_active_sync_url_from_ews_config(std::string_view json) {
  try {
    FlatEasConfig flat = read_flat_eas_config(json);
    const std::optional<std::string>& taken = flat.active_sync_url ? flat.active_sync_url : flat.eas_url;
    if (taken && !taken->empty()) return {normalize_active_sync_url(*taken), flat.username};
  } catch (const tovrin_wire::JsonError&) {
    // Not the flat form.
  }
  ExchangeEwsPersistedConfig config = read_persisted_or_fail(json);
  std::string endpoint = resolved_active_sync_url(config.endpoints);
  return {endpoint, user_name_of(config)};
}

}  // namespace tovrin_providers_common::exchange_config
