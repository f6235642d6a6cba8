/*
 * Converts addresses, flags, attachments, attendees, times and string lists to and from the JSON
 * text kept in single columns. Writing is done by hand, appending to one string through
 * append_string and write_array, with a fixed key order and no white space. Reading goes through
 * the tovrin_wire codecs, and text they reject comes back as nullopt, so the caller chooses the
 * fallback.
 */
#include "json_columns.hpp"

#include "tovrin_wire/records.hpp"

#include "tovrin_domain/wire_names.hpp"
#include "tovrin_store/util.hpp"

namespace tovrin_store::detail::json {

using tovrin_domain::MailAddress;

// Adds the quotes as well as the escapes. Bytes from 0x80 up pass through unchanged, so UTF-8 text
// stays as it is and its validity is not checked here.
void append_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  // Unsigned on purpose: where char is signed, the bytes of a UTF-8 sequence would be negative,
  // pass the test for less than 0x20 and be escaped as control characters.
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
  // A missing name is written as null, which keeps it apart from an empty one, written as "".
  if (a.name)
    append_string(out, *a.name);
  else
    out += "null";
  out += ",\"email\":";
  append_string(out, a.email);
  out += '}';
}

// Calls each(out, item) to append every element in place and puts commas only between them. An
// empty list gives exactly "[]", the text read_array recognises without parsing.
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

// Reads a whole column with the record codecs; text that is not that form gives none.
template <typename T>
std::optional<T> read_json(std::string_view text) {
  // The codec reports bad input by throwing. Turning that into nullopt here keeps one damaged
  // column from failing the read of a whole row.
  try {
    return tovrin_wire::from_json<T>(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

template <typename T>
std::optional<std::vector<T>> read_array(std::string_view text) {
  // Compared byte for byte: "[ ]" or an empty text takes the normal path through the codec. When
  // the codec throws, the whole list is lost, with no partial result.
  if (text == "[]") return std::vector<T>{};  // the common empty list, without a parse
  return read_json<std::vector<T>>(text);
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
    // Stored by wire name instead of enum number, so reordering the enum does not change the
    // meaning of stored rows.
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
    // Tests whether the index is present, not its value, so part 0 is written as 0 and only an
    // absent index as null.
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
    // Swaps the last six characters for Z, so a text ending in 03:04:05+00:00 ends in 03:04:05Z.
    // This relies on format_dt ending in a six-character UTC offset; with a text shorter than six,
    // the position would wrap around and replace would throw.
    s.replace(s.size() - 6, 6, "Z");
    append_string(out, s);
  });
}

std::optional<MailAddress> read_address(std::string_view text) { return read_json<MailAddress>(text); }

std::optional<std::vector<MailAddress>> read_addresses(std::string_view text) { return read_array<MailAddress>(text); }

std::optional<std::vector<tovrin_domain::MessageFlag>> read_flags(std::string_view text) {
  return read_array<tovrin_domain::MessageFlag>(text);
}

std::optional<std::vector<std::string>> read_strings(std::string_view text) { return read_array<std::string>(text); }

std::optional<std::vector<tovrin_domain::MessageAttachment>> read_attachments(std::string_view text) {
  return read_array<tovrin_domain::MessageAttachment>(text);
}

std::optional<std::vector<tovrin_domain::CalendarAttendee>> read_attendees(std::string_view text) {
  return read_array<tovrin_domain::CalendarAttendee>(text);
}

std::optional<std::vector<tovrin_domain::Timestamp>> read_times(std::string_view text) {
  return read_array<tovrin_domain::Timestamp>(text);
}

std::optional<std::vector<tovrin_domain::MailboxId>> read_mailbox_id_objects(std::string_view text) {
  return read_array<tovrin_domain::MailboxId>(text);
}

}  // namespace tovrin_store::detail::json
