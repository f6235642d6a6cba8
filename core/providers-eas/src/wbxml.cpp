#include "tovrin_providers_eas/wbxml.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "tovrin_domain/text.hpp"
#include "tovrin_providers_common/text.hpp"

namespace tovrin_providers_eas::wbxml {

namespace text = tovrin_providers_common::text;
using tovrin_domain::Timestamp;

namespace {

constexpr unsigned char kSwitchPage = 0x00;
constexpr unsigned char kEnd = 0x01;
constexpr unsigned char kStrI = 0x03;
constexpr unsigned char kOpaque = 0xC3;

struct TagName {
  unsigned char token;
  std::string_view name;
};

constexpr TagName kAirSync[] = {
    {0x05, "Sync"},        {0x07, "Add"},          {0x08, "Change"},        {0x09, "Delete"},
    {0x0A, "Fetch"},       {0x0B, "SyncKey"},      {0x0C, "ClientId"},      {0x0D, "ServerId"},
    {0x0E, "Status"},      {0x0F, "Collection"},   {0x12, "CollectionId"},  {0x13, "GetChanges"},
    {0x14, "MoreAvailable"}, {0x15, "WindowSize"}, {0x16, "Commands"},      {0x17, "Options"},
    {0x18, "FilterType"},  {0x1C, "Collections"},  {0x1D, "ApplicationData"}, {0x21, "SoftDelete"},
    {0x22, "MIMESupport"}, {0x23, "MIMETruncation"},
};
constexpr TagName kEmail[] = {
    {0x05, "EmailAddress"}, {0x0F, "DateReceived"}, {0x14, "Subject"}, {0x15, "Read"}, {0x18, "From"},
};
constexpr TagName kCalendar[] = {
    {0x06, "AllDayEvent"}, {0x0B, "Body"},      {0x13, "EndTime"},        {0x18, "Location"},
    {0x1F, "Subject"},     {0x21, "StartTime"}, {0x23, "OrganizerEmail"}, {0x24, "OrganizerName"},
};
constexpr TagName kFolderHierarchy[] = {
    {0x05, "Folders"},      {0x06, "Folder"},       {0x07, "DisplayName"},  {0x08, "ServerId"},
    {0x09, "ParentId"},     {0x0A, "Type"},         {0x0C, "Status"},       {0x0E, "Changes"},
    {0x0F, "Add"},          {0x10, "Delete"},       {0x11, "Update"},       {0x12, "SyncKey"},
    {0x13, "FolderCreate"}, {0x14, "FolderDelete"}, {0x15, "FolderUpdate"}, {0x16, "FolderSync"},
    {0x17, "Count"},
};
constexpr TagName kMeetingResponse[] = {
    {0x05, "MeetingResponse"}, {0x06, "RequestId"},    {0x07, "Request"},          {0x08, "Result"},
    {0x09, "Status"},          {0x0A, "CalendarId"},   {0x0B, "CollectionId"},     {0x0C, "MeetingMessageId"},
    {0x0D, "Response"},        {0x0E, "UserResponse"},
};
constexpr TagName kResolveRecipients[] = {
    {0x05, "ResolveRecipients"}, {0x06, "Response"}, {0x07, "Status"},  {0x09, "Recipient"},
    {0x0A, "DisplayName"},       {0x0B, "EmailAddress"}, {0x0F, "Options"}, {0x10, "To"},
    {0x14, "MaxAmbiguousRecipients"},
};
constexpr TagName kAirSyncBase[] = {
    {0x05, "BodyPreference"}, {0x06, "Type"}, {0x07, "TruncationSize"}, {0x0A, "Body"}, {0x0B, "Data"},
};
constexpr TagName kSettings[] = {
    {0x05, "Settings"},  {0x07, "Get"},       {0x08, "Set"},     {0x09, "Oof"},
    {0x0A, "OofState"},  {0x0B, "StartTime"}, {0x0C, "EndTime"}, {0x0E, "AppliesToInternal"},
    {0x0F, "AppliesToExternalKnown"}, {0x11, "Enabled"}, {0x12, "ReplyMessage"},
};
constexpr TagName kItemOperations[] = {
    {0x05, "ItemOperations"}, {0x06, "Fetch"},    {0x07, "Store"},    {0x08, "Options"},
    {0x0C, "Data"},           {0x0D, "Status"},   {0x0E, "Response"}, {0x12, "EmptyFolderContents"},
    {0x13, "DeleteSubFolders"},
};

template <std::size_t N>
std::string_view find_in(const TagName (&page)[N], unsigned char token) {
  for (const auto& t : page)
    if (t.token == token) return t.name;
  return "Unknown";
}

std::string_view tag_name(unsigned char page, unsigned char token) {
  switch (page) {
    case 0: return find_in(kAirSync, token);
    case 2: return find_in(kEmail, token);
    case 4: return find_in(kCalendar, token);
    case 7: return find_in(kFolderHierarchy, token);
    case 9: return find_in(kMeetingResponse, token);
    case 10: return find_in(kResolveRecipients, token);
    case 17: return find_in(kAirSyncBase, token);
    case 18: return find_in(kSettings, token);
    case 20: return find_in(kItemOperations, token);
    default: return "Unknown";
  }
}

}  // namespace

std::string wrap_header(std::string body) {
  std::string out("\x03\x01\x6A\x00", 4);
  out += body;
  return out;
}

std::pair<std::string, std::size_t> read_inline_string(std::string_view bytes, std::size_t start) {
  if (start >= bytes.size()) return {std::string(), start};
  std::size_t end = bytes.find('\0', start);
  if (end == std::string_view::npos) return {text::utf8_lossy(bytes.substr(start)), bytes.size()};
  return {text::utf8_lossy(bytes.substr(start, end - start)), end + 1};
}

std::optional<std::string> decode_to_xml(std::string_view in, const DecodeLimits& limits) {
  if (in.size() < 5 || static_cast<unsigned char>(in[0]) != 0x03) return std::nullopt;
  if (in.size() > limits.max_document_bytes) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
  std::string out;
  std::vector<std::string_view> open;
  unsigned char page = 0;
  std::size_t pos = 4;
  while (pos < in.size()) {
    if (out.size() > limits.max_decoded_bytes) return std::nullopt;
    unsigned char b = byte(pos++);
    if (b == kSwitchPage) {
      if (pos >= in.size()) break;
      page = byte(pos++);
    } else if (b == kEnd) {
      if (open.empty()) continue;
      out += "</";
      out += open.back();
      out += '>';
      open.pop_back();
    } else if (b == kStrI) {
      auto [s, next] = read_inline_string(in, pos);
      pos = next;
      out += escape_xml(s);
    } else if (b == kOpaque) {
      // mb_u_int32; any length beyond the remaining input only matters as "too long".
      std::size_t remaining_cap = in.size();
      std::uint64_t length = 0;
      bool too_long = false;
      bool complete = false;
      while (pos < in.size()) {
        unsigned char l = byte(pos++);
        if (!too_long) {
          length = (length << 7) | (l & 0x7F);
          if (length > remaining_cap) too_long = true;
        }
        if ((l & 0x80) == 0) {
          complete = true;
          break;
        }
      }
      if (!complete) return std::nullopt;
      if (too_long || length > in.size() - pos) break;
      if (length == 0) continue;
      std::string_view data = in.substr(pos, static_cast<std::size_t>(length));
      pos += static_cast<std::size_t>(length);
      if (text::is_valid_utf8(data)) {
        out += escape_xml(data);
      } else {
        out += text::base64_encode(data);
      }
    } else {
      std::string_view name = tag_name(page, b & 0x3F);
      if (b & 0x80) {
        // Attributes carry nothing we read: skip to their END.
        while (pos < in.size()) {
          unsigned char a = byte(pos++);
          if (a == kEnd) break;
          if (a == kStrI) pos = read_inline_string(in, pos).second;
        }
      }
      if (b & 0x40) {
        if (open.size() >= limits.max_open_elements) return std::nullopt;
        out += '<';
        out += name;
        out += '>';
        open.push_back(name);
      } else {
        out += '<';
        out += name;
        out += "/>";
      }
    }
  }
  if (out.empty() || out.size() > limits.max_decoded_bytes) return std::nullopt;
  return out;
}

std::string escape_xml(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

std::string start_tag(std::string_view name) { return "<" + std::string(name) + ">"; }
std::string end_tag(std::string_view name) { return "</" + std::string(name) + ">"; }

// [inner begin, inner end) of the first element of that name at or after from.
std::optional<std::pair<std::size_t, std::size_t>> find_element(std::string_view xml, std::string_view name,
                                                                std::size_t from = 0) {
  const std::string open = start_tag(name);
  std::size_t s = xml.find(open, from);
  if (s == std::string_view::npos) return std::nullopt;
  std::size_t inner = s + open.size();
  std::size_t e = xml.find(end_tag(name), inner);
  if (e == std::string_view::npos) return std::nullopt;
  return std::make_pair(inner, e);
}

}  // namespace

std::string unescape_xml_entities(std::string_view text) {
  // Sequential passes, "&amp;" last: one level of escaping only.
  using tovrin_domain::replace_all;
  std::string s = replace_all(text, "&lt;", "<");
  s = replace_all(s, "&gt;", ">");
  s = replace_all(s, "&quot;", "\"");
  s = replace_all(s, "&apos;", "'");
  return replace_all(s, "&amp;", "&");
}

std::optional<std::string> extract_tag_text(std::string_view xml, std::string_view name) {
  auto e = find_element(xml, name);
  if (!e) return std::nullopt;
  return std::string(xml.substr(e->first, e->second - e->first));
}

std::optional<std::string> extract_tag_block(std::string_view xml, std::string_view name) {
  return extract_tag_text(xml, name);
}

std::vector<std::string> all_tag_blocks(std::string_view xml, std::string_view name) {
  std::vector<std::string> blocks;
  const std::size_t open_size = name.size() + 2;
  const std::size_t close_size = name.size() + 3;
  std::size_t from = 0;
  while (auto e = find_element(xml, name, from)) {
    std::size_t begin = e->first - open_size;
    std::size_t end = e->second + close_size;
    blocks.emplace_back(xml.substr(begin, end - begin));
    from = end;
  }
  return blocks;
}

std::optional<std::string> first_tag_value_in_container(std::string_view xml, std::string_view container,
                                                        std::string_view name) {
  auto inner = extract_tag_text(xml, container);
  if (!inner) return std::nullopt;
  return extract_tag_text(*inner, name);
}

std::optional<std::string> largest_tag_value(std::string_view xml, std::string_view name) {
  std::string_view best;
  bool any = false;
  std::size_t from = 0;
  while (auto e = find_element(xml, name, from)) {
    std::string_view v = text::trim_unicode(xml.substr(e->first, e->second - e->first));
    if (!any || v.size() > best.size()) best = v;
    any = true;
    from = e->second + name.size() + 3;
  }
  if (!any || best.empty()) return std::nullopt;
  return std::string(best);
}

bool has_element(std::string_view xml, std::string_view name) {
  return xml.find(start_tag(name)) != std::string_view::npos ||
         xml.find("<" + std::string(name) + "/>") != std::string_view::npos;
}

// ---- dates ----

namespace {

struct Cursor {
  std::string_view s;
  std::size_t i = 0;

  bool at_end() const { return i >= s.size(); }
  bool lit(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool lit_any(std::string_view cs) {
    if (i < s.size() && cs.find(s[i]) != std::string_view::npos) {
      ++i;
      return true;
    }
    return false;
  }
  // Between min and max digits.
  bool digits(std::size_t min, std::size_t max, std::int64_t& v) {
    std::size_t k = 0;
    v = 0;
    while (k < max && i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      ++i;
      ++k;
    }
    return k >= min;
  }
};

std::optional<Timestamp> make_time(std::int64_t y, std::int64_t mo, std::int64_t d, std::int64_t h, std::int64_t mi,
                                   std::int64_t sec, std::int64_t nanos, std::int64_t offset_secs) {
  using namespace std::chrono;
  if (y < -9999 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  year_month_day ymd{year{static_cast<int>(y)}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  Timestamp t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) + nanoseconds(nanos);
  return t - seconds(offset_secs);
}

}  // namespace

std::optional<Timestamp> parse_rfc3339(std::string_view s) {
  Cursor c{s};
  std::int64_t y, mo, d, h, mi, sec, nanos = 0, off = 0;
  if (!c.digits(4, 4, y) || !c.lit('-') || !c.digits(2, 2, mo) || !c.lit('-') || !c.digits(2, 2, d)) {
    return std::nullopt;
  }
  if (!c.lit_any("Tt ")) return std::nullopt;
  if (!c.digits(2, 2, h) || !c.lit(':') || !c.digits(2, 2, mi) || !c.lit(':') || !c.digits(2, 2, sec)) {
    return std::nullopt;
  }
  if (c.lit('.')) {
    std::size_t start = c.i;
    std::int64_t scale = 100000000;
    while (!c.at_end() && s[c.i] >= '0' && s[c.i] <= '9') {
      nanos += (s[c.i] - '0') * scale;
      scale /= 10;
      ++c.i;
    }
    if (c.i == start) return std::nullopt;
  }
  if (c.lit_any("Zz")) {
    off = 0;
  } else if (!c.at_end() && (s[c.i] == '+' || s[c.i] == '-')) {
    bool neg = s[c.i] == '-';
    ++c.i;
    std::int64_t oh, om;
    if (!c.digits(2, 2, oh) || !c.lit(':') || !c.digits(2, 2, om) || oh > 23 || om > 59) return std::nullopt;
    off = (oh * 3600 + om * 60) * (neg ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (!c.at_end()) return std::nullopt;
  return make_time(y, mo, d, h, mi, sec, nanos, off);
}

std::optional<Timestamp> parse_utc_pattern(std::string_view s, bool with_z) {
  Cursor c{s};
  std::int64_t y, mo, d, h, mi, sec;
  bool neg = c.lit('-');
  if (!neg) c.lit('+');
  if (!c.digits(1, 6, y)) return std::nullopt;
  if (neg) y = -y;
  if (!c.lit('-') || !c.digits(1, 2, mo) || !c.lit('-') || !c.digits(1, 2, d) || !c.lit('T') ||
      !c.digits(1, 2, h) || !c.lit(':') || !c.digits(1, 2, mi) || !c.lit(':') || !c.digits(1, 2, sec)) {
    return std::nullopt;
  }
  if (with_z && !c.lit('Z')) return std::nullopt;
  if (!c.at_end()) return std::nullopt;
  return make_time(y, mo, d, h, mi, sec, 0, 0);
}

std::optional<Timestamp> parse_eas_date(std::string_view raw) {
  std::string_view s = text::trim_unicode(raw);
  if (s.empty()) return std::nullopt;
  if (auto t = parse_rfc3339(s)) return t;
  return parse_utc_pattern(s, true);
}

std::string format_eas_date(Timestamp instant) {
  using namespace std::chrono;
  auto secs = floor<seconds>(instant);
  auto days = floor<std::chrono::days>(secs);
  year_month_day ymd{days};
  hh_mm_ss<seconds> tod{secs - days};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                static_cast<int>(tod.seconds().count()));
  return buf;
}

}  // namespace tovrin_providers_eas::wbxml
