#include "tovrin_providers_eas/commands.hpp"

#include <chrono>
#include <set>

#include "tovrin_domain/text.hpp"
#include "tovrin_mime/rfc822.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_eas/wbxml.hpp"

namespace tovrin_providers_eas::wbxml {

namespace text = tovrin_providers_common::text;
using tovrin_domain::Timestamp;

namespace {

// Builds a body token by token; every element is written with its content bit.
class Body {
public:
  Body& page(unsigned char p) {
    b_.push_back('\0');
    b_.push_back(static_cast<char>(p));
    return *this;
  }
  Body& tag(unsigned char t) {
    b_.push_back(static_cast<char>(t));
    return *this;
  }
  Body& str(std::string_view s) {
    b_.push_back('\x03');
    for (char c : s)
      if (c != '\0') b_.push_back(c);
    b_.push_back('\0');
    return *this;
  }
  Body& num(std::int64_t n) { return str(std::to_string(n)); }
  Body& end(int count = 1) {
    b_.append(static_cast<std::size_t>(count), '\x01');
    return *this;
  }
  // tag, inline string, END
  Body& elem(unsigned char t, std::string_view s) { return tag(t).str(s).end(); }
  std::string& raw() { return b_; }
  std::string done() { return wrap_header(std::move(b_)); }

private:
  std::string b_;
};

// Sync > Collections > Collection with its SyncKey and CollectionId.
Body sync_head(std::string_view collection_id, std::string_view sync_key) {
  Body b;
  b.tag(0x45).tag(0x5C).tag(0x4F);
  b.elem(0x4B, sync_key);
  b.elem(0x52, collection_id);
  return b;
}

std::optional<std::string> first_status(std::string_view xml) { return extract_tag_text(xml, "Status"); }

std::string_view trimmed(std::string_view s) { return text::trim_unicode(s); }

}  // namespace

std::string encode_folder_sync_request(std::string_view sync_key) {
  Body b;
  b.page(0x07).tag(0x56).elem(0x52, sync_key).end();
  return b.done();
}

std::string encode_sync_request(std::string_view collection_id, std::string_view sync_key, std::uint32_t filter_type,
                                std::uint32_t window_size, bool get_changes) {
  Body b = sync_head(collection_id, sync_key);
  b.elem(0x53, get_changes ? "1" : "0");
  b.tag(0x55).num(window_size).end();
  b.tag(0x57).tag(0x58).num(filter_type).end().end();
  b.end(3);
  return b.done();
}

std::string encode_calendar_sync_request(std::string_view collection_id, std::string_view sync_key,
                                         std::uint32_t window_size, bool get_changes) {
  return encode_sync_request(collection_id, sync_key, 5, window_size, get_changes);
}

std::string encode_sync_fetch_message(std::string_view collection_id, std::string_view sync_key,
                                      std::string_view server_id, std::uint32_t body_type) {
  Body b = sync_head(collection_id, sync_key);
  b.tag(0x57).page(0x11).tag(0x45).tag(0x46).num(body_type).end();
  if (body_type != 4) b.elem(0x47, "2097152");
  b.end().page(0x00);
  if (body_type == 4) b.elem(0x62, "2");
  b.end();
  b.tag(0x56).tag(0x4A).elem(0x4D, server_id);
  b.end(5);
  return b.done();
}

std::string encode_sync_change_read(std::string_view collection_id, std::string_view sync_key,
                                    std::string_view server_id, bool read) {
  Body b = sync_head(collection_id, sync_key);
  b.tag(0x56).tag(0x48).elem(0x4D, server_id);
  b.page(0x02).elem(0x55, read ? "1" : "0");
  b.end(5);
  return b.done();
}

std::string encode_sync_delete(std::string_view collection_id, std::string_view sync_key, std::string_view server_id) {
  Body b = sync_head(collection_id, sync_key);
  b.tag(0x56).tag(0x49).elem(0x4D, server_id);
  b.end(5);
  return b.done();
}

void append_calendar_fields(std::string& out, std::string_view subject, std::string_view start, std::string_view end,
                            const std::optional<std::string>& location, const std::optional<std::string>& body_text,
                            bool all_day) {
  Body b;
  b.elem(0x5F, subject).elem(0x61, start).elem(0x53, end);
  if (all_day) b.elem(0x46, "1");
  if (location && !location->empty()) b.elem(0x58, *location);
  if (body_text && !body_text->empty()) b.elem(0x4B, *body_text);
  out += b.raw();
}

std::string encode_sync_calendar_add(std::string_view collection_id, std::string_view sync_key,
                                     std::string_view client_id, std::string_view subject, std::string_view start,
                                     std::string_view end, const std::optional<std::string>& location,
                                     const std::optional<std::string>& body, bool all_day) {
  Body b = sync_head(collection_id, sync_key);
  b.tag(0x56).tag(0x47).elem(0x4C, client_id).page(0x04);
  append_calendar_fields(b.raw(), subject, start, end, location, body, all_day);
  b.end(5);
  return b.done();
}

std::string encode_sync_calendar_change(std::string_view collection_id, std::string_view sync_key,
                                        std::string_view server_id, std::string_view subject, std::string_view start,
                                        std::string_view end, const std::optional<std::string>& location,
                                        const std::optional<std::string>& body, bool all_day) {
  Body b = sync_head(collection_id, sync_key);
  b.tag(0x56).tag(0x48).elem(0x4D, server_id).page(0x04);
  append_calendar_fields(b.raw(), subject, start, end, location, body, all_day);
  b.end(5);
  return b.done();
}

std::string encode_item_fetch_with_body_type(std::string_view collection_id, std::string_view server_id,
                                             std::optional<std::uint32_t> body_type) {
  Body b;
  b.page(0x14).tag(0x45).tag(0x46).elem(0x47, "Mailbox");
  b.page(0x00).elem(0x52, collection_id).elem(0x4D, server_id);
  if (body_type) {
    b.page(0x14).tag(0x48).page(0x11).tag(0x45).tag(0x46).num(*body_type).end();
    if (*body_type == 4) b.elem(0x47, "1048576");
    b.end(2);
  }
  b.end(2);
  return b.done();
}

std::string encode_item_fetch(std::string_view collection_id, std::string_view server_id) {
  return encode_item_fetch_with_body_type(collection_id, server_id, std::nullopt);
}

std::string encode_empty_folder_contents(std::string_view collection_id, bool delete_sub_folders) {
  Body b;
  b.page(0x14).tag(0x45).tag(0x52).page(0x00).elem(0x52, collection_id);
  if (delete_sub_folders) b.page(0x14).tag(0x48).elem(0x53, "1").end();
  b.end(2);
  return b.done();
}

std::string encode_move_items(std::string_view source_collection_id, std::string_view destination_collection_id,
                              std::string_view server_id) {
  Body b;
  b.page(0x05).tag(0x45).tag(0x46);
  b.elem(0x48, source_collection_id).elem(0x49, destination_collection_id).elem(0x47, server_id);
  b.end(2);
  return b.done();
}

std::string encode_send_mail(std::string_view mime, bool save_in_sent_items) {
  Body b;
  b.page(0x15).tag(0x45).elem(0x50, mime).elem(0x48, save_in_sent_items ? "1" : "0").end();
  return b.done();
}

std::string encode_meeting_response(std::string_view collection_id, std::string_view request_id,
                                    std::int32_t user_response) {
  Body b;
  b.page(0x09).tag(0x45).tag(0x47);
  b.tag(0x4E).num(user_response).end();
  b.elem(0x4B, collection_id).elem(0x46, request_id);
  b.end(2);
  return b.done();
}

std::string encode_settings_get_oof() {
  Body b;
  b.page(0x12).tag(0x45).tag(0x47).tag(0x49).end(3);
  return b.done();
}

std::string encode_settings_set_oof(std::int32_t state, std::optional<Timestamp> start, std::optional<Timestamp> end,
                                    std::string_view internal_text, std::string_view external_text) {
  // One OofState holding the number; the times and the message group are its siblings.
  Body b;
  b.page(0x12).tag(0x45).tag(0x48).tag(0x49);
  b.tag(0x4A).num(state).end();
  if (start) b.elem(0x4B, format_eas_date(*start));
  if (end) b.elem(0x4C, format_eas_date(*end));
  if (!internal_text.empty() || !external_text.empty()) {
    b.tag(0x4D);
    if (!internal_text.empty()) b.tag(0x4E).tag(0x51).elem(0x52, internal_text).end(2);
    if (!external_text.empty()) b.tag(0x4F).tag(0x51).elem(0x52, external_text).end(2);
    b.end();
  }
  b.end(3);
  return b.done();
}

std::string encode_resolve_recipients(std::string_view query) {
  Body b;
  b.page(0x0A).tag(0x45).elem(0x50, query);
  b.tag(0x4F).elem(0x54, "50").end();
  b.end();
  return b.done();
}

// ---- readers ----

std::optional<std::string> folder_sync_status(std::string_view xml) { return first_status(xml); }

std::optional<std::string> sync_collection_status(std::string_view xml) {
  std::size_t at = xml.find("<Collection>");
  if (at != std::string_view::npos) {
    auto s = first_status(xml.substr(at));
    if (s && !s->empty()) return s;
  }
  return first_status(xml);
}

std::optional<std::string> sync_fetch_status(std::string_view xml) { return sync_collection_status(xml); }

std::optional<std::string> item_fetch_status(std::string_view xml) {
  for (const auto& block : all_tag_blocks(xml, "Fetch")) {
    if (auto s = first_status(block)) return s;
  }
  return first_status(xml);
}

bool sync_command_succeeded(std::string_view xml) {
  auto s = first_status(xml);
  return s && (*s == "1" || *s == "2" || *s == "3");
}

bool meeting_response_succeeded(std::string_view xml) {
  auto s = first_status(xml);
  return s && *s == "1";
}

bool settings_command_succeeded(std::string_view xml) {
  auto s = first_status(xml);
  return !s || *s == "1";
}

bool empty_folder_contents_succeeded(std::string_view xml) {
  constexpr std::string_view open = "<EmptyFolderContents>";
  std::size_t s = xml.find(open);
  if (s != std::string_view::npos) {
    std::size_t e = xml.find("</EmptyFolderContents>", s + open.size());
    if (e != std::string_view::npos) {
      auto st = first_status(xml.substr(s + open.size(), e - s - open.size()));
      return st && *st == "1";
    }
  }
  auto st = first_status(xml);
  return st && *st == "1";
}

bool item_fetch_is_conversion_failure(std::string_view xml) { return item_fetch_status(xml) == "14"; }
bool sync_fetch_is_conversion_failure(std::string_view xml) { return sync_fetch_status(xml) == "14"; }

bool has_more_available(std::string_view xml) { return has_element(xml, "MoreAvailable"); }

std::vector<EasCalendarFolder> parse_calendar_folders(std::string_view xml) {
  constexpr std::string_view open = "<ServerId>";
  constexpr std::string_view close = "</ServerId>";
  constexpr std::size_t kWindow = 256;
  std::vector<EasCalendarFolder> folders;
  std::set<std::string, std::less<>> seen;
  std::size_t from = 0;
  for (;;) {
    std::size_t s = xml.find(open, from);
    if (s == std::string_view::npos) break;
    std::size_t inner = s + open.size();
    std::size_t e = xml.find(close, inner);
    if (e == std::string_view::npos) break;
    std::string id(trimmed(xml.substr(inner, e - inner)));
    from = e + close.size();
    if (id.empty() || !seen.insert(id).second) continue;
    std::size_t len = std::min(kWindow, xml.size() - from);
    // End the window on a character boundary.
    while (len > 0 && from + len < xml.size() && (static_cast<unsigned char>(xml[from + len]) & 0xC0) == 0x80) --len;
    std::string_view window = xml.substr(from, len);
    if (extract_tag_text(window, "Type") != "7") continue;
    folders.push_back({id, extract_tag_text(window, "DisplayName").value_or("Calendar")});
  }
  return folders;
}

EasCalendarSyncPage parse_calendar_sync(std::string_view xml) { return parse_calendar_sync(xml, tovrin_domain::now_utc()); }

EasCalendarSyncPage parse_calendar_sync(std::string_view xml, Timestamp now) {
  EasCalendarSyncPage page;
  auto read_stub = [&](const std::string& block) {
    auto server_id = extract_tag_text(block, "ServerId");
    if (!server_id || server_id->empty()) return;
    CalendarEventStub stub;
    stub.server_id = *server_id;
    stub.id = std::string(kCalendarIdPrefix) + *server_id;
    stub.title = extract_tag_text(block, "Subject").value_or("(No title)");
    auto date = [&](std::string_view tag) -> std::optional<Timestamp> {
      auto t = extract_tag_text(block, tag);
      return t ? parse_eas_date(*t) : std::nullopt;
    };
    stub.start = date("StartTime").value_or(now);
    stub.end = date("EndTime").value_or(stub.start + std::chrono::seconds(3600));
    stub.all_day = extract_tag_text(block, "AllDayEvent") == "1";
    stub.location = extract_tag_text(block, "Location");
    stub.body = extract_tag_text(block, "Body");
    stub.uid = extract_tag_text(block, "UID");
    stub.organizer_email = extract_tag_text(block, "OrganizerEmail");
    stub.organizer_name = extract_tag_text(block, "OrganizerName");
    page.events.push_back(std::move(stub));
  };
  for (const auto& block : all_tag_blocks(xml, "Add")) read_stub(block);
  for (const auto& block : all_tag_blocks(xml, "Change")) read_stub(block);
  for (const auto& block : all_tag_blocks(xml, "Delete")) {
    auto id = extract_tag_text(block, "ServerId");
    if (id && !id->empty()) page.deleted_ids.push_back(std::string(kCalendarIdPrefix) + *id);
  }
  page.sync_key = extract_tag_text(xml, "SyncKey").value_or("0");
  page.last_page = !has_more_available(xml);
  return page;
}

std::vector<tovrin_domain::Contact> parse_resolve_recipients(std::string_view xml,
                                                             const tovrin_domain::AccountId& account_id) {
  std::vector<tovrin_domain::Contact> out;
  auto status = first_status(xml);
  if (status && !status->empty() && *status != "1") return out;
  std::set<std::string, std::less<>> seen;
  for (const auto& block : all_tag_blocks(xml, "Recipient")) {
    std::string email(trimmed(extract_tag_text(block, "EmailAddress").value_or("")));
    std::string name(trimmed(extract_tag_text(block, "DisplayName").value_or("")));
    if (email.empty() && name.empty()) continue;
    std::string key = tovrin_domain::ascii_lower(email.empty() ? name : email);
    if (!seen.insert(key).second) continue;
    std::string provider_id = "gal:" + (email.empty() ? name : email);
    tovrin_domain::Contact c;
    c.id = {account_id, provider_id};
    c.account_id = account_id;
    c.provider_contact_id = provider_id;
    c.display_name = name.empty() ? email : name;
    if (!email.empty()) c.emails.push_back(email);
    out.push_back(std::move(c));
  }
  return out;
}

// ---- bodies ----

EasBodyPayload body_from_mime_bytes(std::string_view mime) {
  auto parsed = tovrin_mime::rfc822::parse_rfc822(mime);
  EasBodyPayload p;
  p.body_plain = std::move(parsed.text_plain);
  p.body_html = std::move(parsed.text_html);
  p.raw_rfc822 = tovrin_domain::Bytes(mime.begin(), mime.end());
  return p;
}

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::optional<std::string> base64_without_spaces(std::string_view s) {
  std::string compact;
  compact.reserve(s.size());
  for (char c : s)
    if (!is_ascii_space(c)) compact.push_back(c);
  return text::base64_decode(compact);
}

bool mentions_html(std::string_view s) { return tovrin_domain::ascii_lower(s).find("<html") != std::string::npos; }

}  // namespace

std::optional<EasBodyPayload> decode_eas_body_payload(const std::optional<std::string>& type, std::string_view data) {
  std::string t = unescape_xml_entities(trimmed(data));
  if (t.empty()) return std::nullopt;
  EasBodyPayload p;
  if (type == "1") {
    p.body_plain = std::move(t);
    return p;
  }
  if (type == "2") {
    p.body_html = std::move(t);
    return p;
  }
  if (type == "4") {
    if (auto bytes = base64_without_spaces(t)) return body_from_mime_bytes(*bytes);
    return body_from_mime_bytes(t);
  }
  if (mentions_html(t)) {
    p.body_html = std::move(t);
    return p;
  }
  if (auto bytes = base64_without_spaces(t); bytes && bytes->size() > 32) return body_from_mime_bytes(*bytes);
  p.body_plain = std::move(t);
  return p;
}

std::optional<EasBodyPayload> extract_item_fetch_body_payload(std::string_view xml) {
  if (auto body = extract_tag_block(xml, "Body")) {
    if (auto data = extract_tag_text(*body, "Data")) {
      if (auto p = decode_eas_body_payload(extract_tag_text(*body, "Type"), *data)) return p;
    }
  }
  if (auto data = largest_tag_value(xml, "Data")) {
    if (auto p = decode_eas_body_payload(extract_tag_text(xml, "Type"), *data)) return p;
  }
  auto body = extract_tag_text(xml, "Body");
  if (!body) return std::nullopt;
  std::string t = unescape_xml_entities(*body);
  EasBodyPayload p;
  if (mentions_html(t)) {
    p.body_html = std::move(t);
  } else {
    p.body_plain = std::move(t);
  }
  return p;
}

std::optional<EasBodyPayload> parse_item_fetch_body(std::string_view xml) {
  for (const auto& block : all_tag_blocks(xml, "Fetch")) {
    if (auto p = extract_item_fetch_body_payload(block)) return p;
  }
  return extract_item_fetch_body_payload(xml);
}

std::optional<EasBodyPayload> parse_sync_fetch_body(std::string_view xml) {
  for (const auto& block : all_tag_blocks(xml, "Fetch")) {
    if (block.find("ServerId") == std::string::npos) continue;
    if (first_status(block).value_or("1") != "1") continue;
    if (auto data = extract_tag_block(block, "Data")) {
      if (auto p = extract_item_fetch_body_payload(*data)) return p;
    }
    if (auto p = extract_item_fetch_body_payload(block)) return p;
  }
  return std::nullopt;
}

}  // namespace tovrin_providers_eas::wbxml
