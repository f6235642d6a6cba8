#include "tovrin_providers_eas/transport.hpp"

#include <atomic>

#include "tovrin_domain/text.hpp"
#include "tovrin_providers_common/exchange_config.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_eas/wbxml.hpp"
#include "tovrin_wire/codec.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_eas {

using dom::ProviderError;
namespace net = tovrin_providers_common::net;
namespace text = tovrin_providers_common::text;
namespace exchange_config = tovrin_providers_common::exchange_config;

namespace {

std::atomic<bool> g_transport_enabled{false};

// Protocol details of the request; the server sees them on every command.
constexpr std::string_view kProtocolVersion = "14.1";
constexpr std::string_view kDeviceType = "TovrinMail";
constexpr std::string_view kContentType = "application/vnd.ms-sync.wbxml";
constexpr std::size_t kErrorBodyBytes = 256;

struct MailRecord {
  EasConfig* v;
};
struct OofRecord {
  EasConfig* v;
};

}  // namespace

// Found by argument-dependent lookup from tovrin_wire::from_json.
void read(tovrin_wire::Reader& r, MailRecord& rec);
void read(tovrin_wire::Reader& r, OofRecord& rec);

void read(tovrin_wire::Reader& r, MailRecord& rec) {
  using tovrin_wire::FieldKind;
  static const tovrin_wire::RecordShape kShape{"EasConfig",
                                               {{"activeSyncUrl", FieldKind::optional},
                                                {"easUrl", FieldKind::optional},
                                                {"username", FieldKind::optional},
                                                {"mailSyncFilterType", FieldKind::optional}}};
  for (tovrin_wire::RecordReader it(r, kShape); it.next();) {
    switch (it.field()) {
      case 0: tovrin_wire::read(r, rec.v->active_sync_url); break;
      case 1: tovrin_wire::read(r, rec.v->eas_url); break;
      case 2: tovrin_wire::read(r, rec.v->username); break;
      case 3:
        if (r.read_null()) {
          rec.v->mail_sync_filter_type.reset();
        } else {
          rec.v->mail_sync_filter_type = r.read_u32();
        }
        break;
    }
  }
}

void read(tovrin_wire::Reader& r, OofRecord& rec) {
  using tovrin_wire::FieldKind;
  static const tovrin_wire::RecordShape kShape{"EasConfig",
                                               {{"activeSyncUrl", FieldKind::optional},
                                                {"easUrl", FieldKind::optional},
                                                {"username", FieldKind::optional}}};
  for (tovrin_wire::RecordReader it(r, kShape); it.next();) {
    switch (it.field()) {
      case 0: tovrin_wire::read(r, rec.v->active_sync_url); break;
      case 1: tovrin_wire::read(r, rec.v->eas_url); break;
      case 2: tovrin_wire::read(r, rec.v->username); break;
    }
  }
}

namespace {

template <class Record>
EasConfig read_record(std::string_view json) {
  EasConfig config;
  try {
    tovrin_wire::Reader r(json);
    Record rec{&config};
    read(r, rec);
    r.finish();
  } catch (const tovrin_wire::JsonError& e) {
    throw ProviderError::parse_failed(e.what());
  }
  return config;
}

// A stable device id of 32 hexadecimal digits: the account's UUID without hyphens.
std::string device_id(const dom::AccountId& account) {
  std::string id;
  for (char c : account.to_string())
    if (c != '-') id.push_back(c);
  return id;
}

}  // namespace

void set_mobile_transport_enabled(bool enabled) { g_transport_enabled.store(enabled); }
bool mobile_transport_enabled() { return g_transport_enabled.load(); }

void ensure_mobile_transport() {
  if (!mobile_transport_enabled()) throw ProviderError::capability_mismatch(std::string(kNotTheTransport));
}

EasConfig read_eas_config(std::string_view json) { return read_record<MailRecord>(json); }
EasConfig read_eas_oof_config(std::string_view json) { return read_record<OofRecord>(json); }

std::string resolve_active_sync_url(const ProviderContext& context, bool oof_record) {
  const std::string json = context.exchange_config_json();
  std::string url;
  bool found = false;
  try {
    url = exchange_config::parse_active_sync_url_from_ews_config(json).first;
    found = true;
  } catch (const ProviderError&) {
    // Not an Exchange document with an endpoint: read the flat ActiveSync record.
  }
  if (!found) {
    EasConfig config = oof_record ? read_eas_oof_config(json) : read_eas_config(json);
    std::optional<std::string> chosen = config.active_sync_url ? config.active_sync_url : config.eas_url;
    if (!chosen || chosen->empty()) throw ProviderError::parse_failed("missing ActiveSync URL");
    url = *chosen;
  }
  // Credentials go with every request: never over plain http.
  bool https = false;
  try {
    https = net::parse_url(url).scheme == "https";
  } catch (const std::invalid_argument&) {
    https = false;
  }
  if (!https) throw ProviderError::parse_failed("ActiveSync URL must use https");
  return url;
}

std::pair<std::string, std::string> eas_credentials(const ProviderContext& context, bool oof_record) {
  // ActiveSync and Exchange secrets only: another protocol's password is never sent here.
  std::string password;
  bool have_password = false;
  std::optional<ProviderError> last;
  for (const char* key : {"eas_password", "ews_basic_password"}) {
    try {
      password = context.secret(key);
      have_password = true;
      break;
    } catch (const ProviderError& e) {
      last = e;
    }
  }
  if (!have_password) throw *last;
  const std::string json = context.exchange_config_json();
  EasConfig config = oof_record ? read_eas_oof_config(json) : read_eas_config(json);
  if (config.username) return {*config.username, password};
  std::optional<std::string> email = context.config_loader ? context.config_loader("email") : std::nullopt;
  if (!email) throw ProviderError::auth_failed();
  return {*email, password};
}

std::string reply_prefix(std::string_view body) {
  return text::utf8_lossy(body.substr(0, std::min(body.size(), kErrorBodyBytes)));
}

EasHttpReply post_command(const std::string& url, const ProviderContext& context, bool oof_record,
                          std::string_view command, std::string body) {
  ensure_mobile_transport();
  auto [user, password] = eas_credentials(context, oof_record);
  net::Request request;
  request.method = "POST";
  request.url = url + (url.find('?') == std::string::npos ? "?" : "&") + "Cmd=" + text::percent_encode(command) +
                "&User=" + text::percent_encode(user) + "&DeviceId=" + device_id(context.account_id) +
                "&DeviceType=" + std::string(kDeviceType);
  request.headers = {{"Authorization", "Basic " + text::base64_encode(user + ":" + password)},
                     {"MS-ASProtocolVersion", std::string(kProtocolVersion)},
                     {"Content-Type", std::string(kContentType)},
                     {"User-Agent", std::string(kDeviceType)}};
  request.body = std::move(body);
  request.timeout = std::chrono::seconds(120);
  net::Response response;
  try {
    response = net::perform(request);
  } catch (const net::HttpError&) {
    throw ProviderError::network_timeout();
  }
  return {response.status, std::move(response.body)};
}

// ---- EasMailOps ----

EasMailOps::EasMailOps(ProviderContext context)
    : active_sync_url_(resolve_active_sync_url(context, false)),
      context_(std::move(context)),
      caches_(std::make_shared<Caches>()),
      clock_(dom::system_clock()) {}

std::pair<std::string, std::string> EasMailOps::credentials() const { return eas_credentials(context_, false); }

void EasMailOps::ensure_mobile_transport() const { tovrin_providers_eas::ensure_mobile_transport(); }

std::string EasMailOps::eas_post(std::string_view command, std::string body) const {
  EasHttpReply reply = post_command(active_sync_url_, context_, false, command, std::move(body));
  if (reply.status < 200 || reply.status > 299) {
    throw ProviderError::server_rejected("EAS HTTP " + std::to_string(reply.status) + ": " +
                                         reply_prefix(reply.body));
  }
  auto xml = wbxml::decode_to_xml(reply.body);
  if (!xml) throw ProviderError::parse_failed("EAS WBXML decode failed");
  return std::move(*xml);
}

bool EasMailOps::is_fetch_timeout(const ProviderError& error) {
  if (error.kind() != ProviderError::Kind::ServerRejected && error.kind() != ProviderError::Kind::Unknown) {
    return false;
  }
  return dom::ascii_lower(error.message()).find("timed out") != std::string::npos;
}

std::pair<std::string, std::string> EasMailOps::parse_eas_item_ref(std::string_view id,
                                                                  std::optional<std::string_view> mailbox_context) {
  std::size_t colon = id.find(':');
  if (colon != std::string_view::npos) return {std::string(id.substr(0, colon)), std::string(id.substr(colon + 1))};
  if (mailbox_context) return {std::string(*mailbox_context), std::string(id)};
  throw ProviderError::parse_failed("EAS op requires mailbox context or collection:server id");
}

std::optional<std::string> EasMailOps::collection_sync_key(std::string_view collection) const {
  std::lock_guard lock(caches_->keys_mutex);
  auto it = caches_->collection_sync_keys.find(collection);
  if (it == caches_->collection_sync_keys.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

void EasMailOps::store_collection_sync_key(const std::string& collection, std::string key) const {
  std::lock_guard lock(caches_->keys_mutex);
  caches_->collection_sync_keys[collection] = std::move(key);
}

void EasMailOps::remove_collection_sync_key(const std::string& collection) const {
  std::lock_guard lock(caches_->keys_mutex);
  caches_->collection_sync_keys.erase(collection);
}

std::string EasMailOps::folder_sync_key() const {
  std::lock_guard lock(caches_->folder_mutex);
  return caches_->folder_sync_key;
}

void EasMailOps::store_folder_sync_key(std::string key) const {
  std::lock_guard lock(caches_->folder_mutex);
  caches_->folder_sync_key = std::move(key);
}

std::uint32_t EasMailOps::mail_sync_filter_type() const {
  try {
    return read_eas_config(context_.exchange_config_json()).mail_sync_filter_type.value_or(0);
  } catch (const ProviderError&) {
    return 0;
  }
}

}  // namespace tovrin_providers_eas
