#include "tovrin_providers_ews/xml_scan.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "text_util.hpp"
#include "tovrin_providers_common/soap.hpp"

namespace tovrin_providers_ews::ews::xml_scan {

namespace soap = tovrin_providers_common::soap;
using tovrin_domain::MailboxRole;

std::vector<std::string> extract_message_chunks(std::string_view reply) {
  static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
      {"<t:Message", "</t:Message>"}, {"<m:Message", "</m:Message>"}, {"<Message", "</Message>"}};
  std::vector<std::pair<std::size_t, std::string_view>> found;
  for (const auto& [open, close] : kPairs) {
    std::size_t pos = 0;
    while (true) {
      std::size_t start = reply.find(open, pos);
      if (start == std::string_view::npos) break;
      std::size_t end = reply.find(close, start);
      if (end == std::string_view::npos) break;
      std::size_t stop = end + close.size();
      found.emplace_back(start, reply.substr(start, stop - start));
      pos = stop;
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (const auto& [pos, chunk] : found) {
    if (seen.insert(chunk).second) out.emplace_back(chunk);
  }
  return out;
}

std::optional<std::string> item_id_from_change_chunk(std::string_view chunk) {
  for (std::string_view tag : {std::string_view("t:ItemId"), std::string_view("ItemId"), std::string_view("m:ItemId")}) {
    if (std::optional<std::string> id = soap::extract_attribute(chunk, tag, "Id")) {
      std::string value = detail::trim(*id);
      if (value.empty()) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

std::vector<std::string> deleted_item_ids_from_sync_folder_items(std::string_view reply) {
  std::vector<std::string> out;
  for (const std::string& change : soap::all_tag_inners(reply, "Delete")) {
    if (std::optional<std::string> id = item_id_from_change_chunk(change)) out.push_back(std::move(*id));
  }
  return out;
}

std::vector<tovrin_domain::EwsReadFlagChange> read_flag_changes_from_sync_folder_items(std::string_view reply) {
  std::vector<tovrin_domain::EwsReadFlagChange> out;
  for (const std::string& change : soap::all_tag_inners(reply, "ReadFlagChange")) {
    std::optional<std::string> id = item_id_from_change_chunk(change);
    if (!id) continue;
    std::optional<std::string> is_read = soap::extract_tag_text(change, "IsRead");
    out.push_back({std::move(*id), is_read && parse_ews_bool(*is_read)});
  }
  return out;
}

bool includes_last_item_in_range_from_sync_folder_items(std::string_view reply) {
  std::optional<std::string> text = soap::extract_tag_text(reply, "IncludesLastItemInRange");
  return !text || parse_ews_bool(*text);
}

bool find_item_includes_last_item(std::string_view reply) {
  static constexpr std::string_view kNeedle = "IncludesLastItemInRange=\"";
  std::size_t pos = reply.find(kNeedle);
  if (pos == std::string_view::npos) return true;
  std::size_t value = pos + kNeedle.size();
  std::size_t end = reply.find('"', value);
  if (end == std::string_view::npos) return true;
  return parse_ews_bool(reply.substr(value, end - value));
}

bool includes_last_folder_in_range(std::string_view reply) {
  std::optional<std::string> text = soap::extract_tag_text(reply, "IncludesLastFolderInRange");
  return !text || parse_ews_bool(*text);
}

namespace {

// The first `what` at or after a position that never goes back: each search goes on from where
// the last one ended, so a reply is read once however many elements ask.
class Onward {
 public:
  Onward(std::string_view doc, std::string_view what) : doc_(doc), what_(what) {}
  std::size_t from(std::size_t pos) {
    if (!searched_ || (at_ != std::string_view::npos && at_ < pos)) {
      at_ = doc_.find(what_, pos);
      searched_ = true;
    }
    return at_;
  }

 private:
  std::string_view doc_, what_;
  std::size_t at_ = std::string_view::npos;
  bool searched_ = false;
};

}  // namespace

std::vector<std::string> item_ids_from_find_item_response(std::string_view reply) {
  std::vector<std::string> out;
  // Each ItemId's Id is read from its own opening tag only (never from a later element's).
  Onward tag_end(reply, ">"), id(reply, "Id=\""), quote(reply, "\"");
  for (std::size_t pos = reply.find('<'); pos != std::string_view::npos; pos = reply.find('<', pos + 1)) {
    std::string_view rest = reply.substr(pos);
    if (!rest.starts_with("<t:ItemId") && !rest.starts_with("<ItemId") && !rest.starts_with("<m:ItemId")) continue;
    const std::size_t gt = tag_end.from(pos);
    const std::size_t end = gt == std::string_view::npos ? reply.size() : gt;
    const std::size_t attr = id.from(pos);
    if (attr == std::string_view::npos || attr >= end) continue;
    const std::size_t value = attr + 4;
    const std::size_t close = quote.from(value);
    if (close == std::string_view::npos || close >= end) continue;
    std::string trimmed = detail::trim(reply.substr(value, close - value));
    if (!trimmed.empty()) out.push_back(std::move(trimmed));
  }
  return out;
}

std::optional<std::string> scan_mime_headers(std::string_view raw_mime) {
  std::string_view text = raw_mime.substr(0, std::min(raw_mime.size(), kMimeHeaderScanLimit));
  if (!detail::is_valid_utf8(text)) return std::nullopt;
  std::size_t blank = text.find("\r\n\r\n");
  std::string_view block = blank == std::string_view::npos ? text : text.substr(0, blank);
  std::optional<std::string> subject;
  std::size_t pos = 0;
  while (pos <= block.size()) {
    std::size_t end = block.find("\r\n", pos);
    std::string_view line = block.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (line.size() >= 8 && detail::ascii_lower(line.substr(0, 8)) == "subject:") {
      subject = detail::trim(line.substr(8));
    }
    if (end == std::string_view::npos) break;
    pos = end + 2;
  }
  return subject;
}

bool parse_ews_bool(std::string_view text) { return detail::ascii_lower(detail::trim(text)) == "true"; }

std::string escape_element(std::string_view text) { return detail::xml_escape(text, false); }

MailboxRole role_for_folder(std::string_view display_name, std::string_view folder_class) {
  if (!folder_class.empty() && folder_class != "IPF" && !folder_class.starts_with("IPF.Note")) {
    return MailboxRole::custom;
  }
  if (display_name.empty()) return MailboxRole::custom;
  static const std::pair<std::string_view, MailboxRole> kNames[] = {
      {"inbox", MailboxRole::inbox},
      {"posteingang", MailboxRole::inbox},
      {"sent", MailboxRole::sent},
      {"sentitems", MailboxRole::sent},
      {"sent items", MailboxRole::sent},
      {"gesendete elemente", MailboxRole::sent},
      {"drafts", MailboxRole::drafts},
      {"entw\xC3\xBCrfe", MailboxRole::drafts},
      {"trash", MailboxRole::trash},
      {"deleteditems", MailboxRole::trash},
      {"deleted items", MailboxRole::trash},
      {"gel\xC3\xB6schte elemente", MailboxRole::trash},
      {"archive", MailboxRole::archive},
      {"archiv", MailboxRole::archive},
      {"junk", MailboxRole::spam},
      {"spam", MailboxRole::spam},
      {"junk email", MailboxRole::spam},
      {"junk-e-mail", MailboxRole::spam},
      {"outbox", MailboxRole::outbox},
  };
  std::string lowered = detail::ascii_lower(display_name);
  for (const auto& [name, role] : kNames) {
    if (lowered == name) return role;
  }
  return MailboxRole::custom;
}

}  // namespace tovrin_providers_ews::ews::xml_scan
