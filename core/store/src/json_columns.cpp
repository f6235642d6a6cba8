#include "json_columns.hpp"

#include <nlohmann/json.hpp>

#include "tovrin_domain/wire_names.hpp"
#include "tovrin_store/util.hpp"

namespace tovrin_store::detail::json {

using tovrin_domain::MailAddress;
using nlohmann::json;

void append_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string string_value(std::string_view s) {
  std::string out;
  append_string(out, s);
  return out;
}

namespace {

void append_address(std::string& out, const MailAddress& a) {
  out += "{\"name\":";
  if (a.name)
    append_string(out, *a.name);
  else
    out += "null";
  out += ",\"email\":";
  append_string(out, a.email);
  out += '}';
}

template <typename T, typename Fn>
std::string write_array(const std::vector<T>& list, Fn&& each) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : list) {
    if (!first) out += ',';
    first = false;
    each(out, item);
  }
  out += ']';
  return out;
}

std::optional<json> parse(std::string_view text) {
  try {
    return json::parse(text.begin(), text.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> opt_string(const json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) throw std::invalid_argument("type");
  return v.get<std::string>();
}

MailAddress address_from(const json& v) {
  MailAddress a;
  if (v.is_object()) {
    auto email = v.find("email");
    if (email == v.end() || !email->is_string()) throw std::invalid_argument("email");
    a.email = email->get<std::string>();
    auto name = v.find("name");
    if (name != v.end()) a.name = opt_string(*name);
  } else if (v.is_array() && v.size() == 2) {
    a.name = opt_string(v[0]);
    if (!v[1].is_string()) throw std::invalid_argument("email");
    a.email = v[1].get<std::string>();
  } else {
    throw std::invalid_argument("address");
  }
  return a;
}

template <typename E>
E enum_from(const json& v) {
  if (!v.is_string()) throw std::invalid_argument("enum");
  auto e = tovrin_domain::enum_from_wire_name<E>(v.get_ref<const std::string&>());
  if (!e) throw std::invalid_argument("enum");
  return *e;
}

template <typename T, typename Fn>
std::optional<std::vector<T>> read_array(std::string_view text, Fn&& each) {
  if (text == "[]") return std::vector<T>{};  // the common empty list, without a parse
  auto v = parse(text);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<T> out;
  try {
    for (const auto& item : *v) out.push_back(each(item));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return out;
}

std::uint64_t unsigned_from(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  throw std::invalid_argument("unsigned");
}

}  // namespace

std::string write_address(const MailAddress& a) {
  std::string out;
  append_address(out, a);
  return out;
}

std::string write_addresses(const std::vector<MailAddress>& list) {
  return write_array(list, [](std::string& out, const MailAddress& a) { append_address(out, a); });
}

std::string write_flags(const std::vector<tovrin_domain::MessageFlag>& flags) {
  return write_array(flags, [](std::string& out, tovrin_domain::MessageFlag f) {
    append_string(out, tovrin_domain::to_wire_name(f));
  });
}

std::string write_strings(const std::vector<std::string>& list) {
  return write_array(list, [](std::string& out, const std::string& s) { append_string(out, s); });
}

std::string write_attachments(const std::vector<tovrin_domain::MessageAttachment>& list) {
  return write_array(list, [](std::string& out, const tovrin_domain::MessageAttachment& a) {
    out += "{\"filename\":";
    append_string(out, a.filename);
    out += ",\"mimeType\":";
    append_string(out, a.mime_type);
    out += ",\"sizeBytes\":" + std::to_string(a.size_bytes);
    out += ",\"partIndex\":";
    out += a.part_index ? std::to_string(*a.part_index) : "null";
    out += ",\"dataBase64\":";
    if (a.data_base64)
      append_string(out, *a.data_base64);
    else
      out += "null";
    out += '}';
  });
}

std::string write_attendees(const std::vector<tovrin_domain::CalendarAttendee>& list) {
  return write_array(list, [](std::string& out, const tovrin_domain::CalendarAttendee& a) {
    out += "{\"address\":";
    append_address(out, a.address);
    out += ",\"responseStatus\":";
    append_string(out, tovrin_domain::to_wire_name(a.response_status));
    out += ",\"isOptional\":";
    out += a.is_optional ? "true" : "false";
    out += '}';
  });
}

std::string write_times(const std::vector<tovrin_domain::Timestamp>& list) {
  return write_array(list, [](std::string& out, tovrin_domain::Timestamp t) {
    std::string s = util::format_dt(t);
    s.replace(s.size() - 6, 6, "Z");
    append_string(out, s);
  });
}

std::optional<MailAddress> read_address(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::nullopt;
  try {
    return address_from(*v);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<MailAddress>> read_addresses(std::string_view text) {
  return read_array<MailAddress>(text, address_from);
}

std::optional<std::vector<tovrin_domain::MessageFlag>> read_flags(std::string_view text) {
  return read_array<tovrin_domain::MessageFlag>(text, enum_from<tovrin_domain::MessageFlag>);
}

std::optional<std::vector<std::string>> read_strings(std::string_view text) {
  return read_array<std::string>(text, [](const json& v) {
    if (!v.is_string()) throw std::invalid_argument("string");
    return v.get<std::string>();
  });
}

std::optional<std::vector<tovrin_domain::MessageAttachment>> read_attachments(std::string_view text) {
  return read_array<tovrin_domain::MessageAttachment>(text, [](const json& v) {
    tovrin_domain::MessageAttachment a;
    if (!v.is_object()) throw std::invalid_argument("attachment");
    const auto& filename = v.at("filename");
    const auto& mime = v.at("mimeType");
    if (!filename.is_string() || !mime.is_string()) throw std::invalid_argument("attachment");
    a.filename = filename.get<std::string>();
    a.mime_type = mime.get<std::string>();
    a.size_bytes = static_cast<std::int64_t>(unsigned_from(v.at("sizeBytes")));
    if (auto p = v.find("partIndex"); p != v.end() && !p->is_null())
      a.part_index = static_cast<std::int32_t>(unsigned_from(*p));
    if (auto d = v.find("dataBase64"); d != v.end()) a.data_base64 = opt_string(*d);
    return a;
  });
}

std::optional<std::vector<tovrin_domain::CalendarAttendee>> read_attendees(std::string_view text) {
  return read_array<tovrin_domain::CalendarAttendee>(text, [](const json& v) {
    tovrin_domain::CalendarAttendee a;
    if (v.is_object()) {
      a.address = address_from(v.at("address"));
      if (auto s = v.find("responseStatus"); s != v.end())
        a.response_status = enum_from<tovrin_domain::MeetingResponseStatus>(*s);
      if (auto o = v.find("isOptional"); o != v.end()) {
        if (!o->is_boolean()) throw std::invalid_argument("isOptional");
        a.is_optional = o->get<bool>();
      }
    } else if (v.is_array() && !v.empty() && v.size() <= 3) {
      a.address = address_from(v[0]);
      if (v.size() > 1) a.response_status = enum_from<tovrin_domain::MeetingResponseStatus>(v[1]);
      if (v.size() > 2) {
        if (!v[2].is_boolean()) throw std::invalid_argument("isOptional");
        a.is_optional = v[2].get<bool>();
      }
    } else {
      throw std::invalid_argument("attendee");
    }
    return a;
  });
}

std::optional<std::vector<tovrin_domain::Timestamp>> read_times(std::string_view text) {
  return read_array<tovrin_domain::Timestamp>(text, [](const json& v) {
    if (!v.is_string()) throw std::invalid_argument("time");
    return util::parse_dt(v.get_ref<const std::string&>());
  });
}

std::optional<std::vector<tovrin_domain::MailboxId>> read_mailbox_id_objects(std::string_view text) {
  return read_array<tovrin_domain::MailboxId>(text, [](const json& v) {
    tovrin_domain::MailboxId id;
    const json* account = nullptr;
    const json* provider = nullptr;
    if (v.is_object()) {
      account = &v.at("accountId");
      provider = &v.at("providerMailboxId");
    } else if (v.is_array() && v.size() == 2) {
      account = &v[0];
      provider = &v[1];
    } else {
      throw std::invalid_argument("mailbox id");
    }
    if (!account->is_string() || !provider->is_string()) throw std::invalid_argument("mailbox id");
    id.account_id = tovrin_domain::AccountId::parse(account->get_ref<const std::string&>());
    id.provider_mailbox_id = provider->get<std::string>();
    return id;
  });
}

}  // namespace tovrin_store::detail::json
