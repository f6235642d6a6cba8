#include "tovrin_domain/address_header.hpp"

#include <string>

#include "tovrin_domain/text.hpp"

namespace tovrin_domain {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The content of a quoted string that spans all of `text`, backslash pairs undone; nothing
// when `text` is not exactly one quoted string.
std::optional<std::string> whole_quoted_string(std::string_view text) {
  if (text.size() < 2 || text.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      out.push_back(text[++i]);
    } else if (c == '"') {
      if (i + 1 != text.size()) return std::nullopt;
      return out;
    } else {
      out.push_back(c);
    }
  }
  return std::nullopt;
}

std::optional<std::string> display_name(std::string_view before) {
  std::string_view name = trim_unicode_whitespace(before);
  if (auto unquoted = whole_quoted_string(name)) {
    if (unquoted->empty()) return std::nullopt;
    return unquoted;
  }
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

}  // namespace

MailAddress parse_address_header(std::string_view value) {
  // The bracketed address chosen so far, as the offsets of its "<" and ">".
  std::size_t lt = npos;
  std::size_t gt = npos;
  std::size_t open = npos;  // a "<" not yet closed
  bool quoted = false;
  int comment_depth = 0;
  std::string bare;      // the value without its comments, for the bare form
  std::string comments;  // the comments' text, for the bare form's name
  std::string comment;
  bool had_comment = false;

  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (comment_depth > 0) {
      if (c == '\\' && i + 1 < value.size()) {
        comment.push_back(value[++i]);
        continue;
      }
      if (c == '(') ++comment_depth;
      if (c == ')' && --comment_depth == 0) {
        std::string_view text = trim_unicode_whitespace(comment);
        if (!text.empty()) {
          if (!comments.empty()) comments.push_back(' ');
          comments.append(text);
        }
        comment.clear();
        bare.push_back(' ');
        continue;
      }
      comment.push_back(c);
      continue;
    }
    if (quoted) {
      if (c == '\\' && i + 1 < value.size()) {
        bare.push_back(c);
        bare.push_back(value[++i]);
        continue;
      }
      if (c == '"') quoted = false;
      bare.push_back(c);
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (open != npos) {
      if (c == '>') {
        lt = open;
        gt = i;
        open = npos;
      }
    } else if (c == '(') {
      comment_depth = 1;
      had_comment = true;
      continue;
    } else if (c == '<') {
      open = i;
    } else if (c == ',' && gt != npos) {
      break;  // the first mailbox ends here
    }
    bare.push_back(c);
  }
  // An unclosed comment still ends the address.
  if (comment_depth > 0) {
    std::string_view text = trim_unicode_whitespace(comment);
    if (!text.empty()) {
      if (!comments.empty()) comments.push_back(' ');
      comments.append(text);
    }
  }

  MailAddress out;
  if (gt != npos) {
    out.email = std::string(trim_unicode_whitespace(value.substr(lt + 1, gt - lt - 1)));
    out.name = display_name(value.substr(0, lt));
    return out;
  }
  if (!had_comment) {
    out.email = std::string(trim_unicode_whitespace(value));
    return out;
  }
  out.email = std::string(trim_unicode_whitespace(bare));
  if (!comments.empty()) out.name = comments;
  return out;
}

}  // namespace tovrin_domain
