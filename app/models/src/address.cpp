// RFC 5322 address parsing for recipient fields and headers: quoted names (commas inside
// them included), comments, angle brackets, groups and UTF-8 (RFC 6532). Input that is no
// valid mailbox falls back to the plain rule, so whatever the user typed still gives an
// address to show and correct.
#include <string>
#include <vector>

#include "tovrin_app/message.hpp"
#include "tovrin_app/text.hpp"

namespace tovrin_app {

namespace {

// Bounded nesting of comments: hostile headers cannot recurse without limit.
constexpr int kMaxCommentDepth = 32;

// Skips a quoted string starting at s[i] == '"'; returns the index after the closing quote,
// or npos when it never closes. Appends the unescaped content to `out` when given.
std::size_t skipQuoted(std::string_view s, std::size_t i, std::string* out) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      if (out) *out += s[i + 1];
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    } else if (out) {
      *out += s[i];
    }
  }
  return std::string_view::npos;
}

// Skips a (possibly nested) comment starting at s[i] == '('; npos when unbalanced.
std::size_t skipComment(std::string_view s, std::size_t i, std::string* out) {
  int depth = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      if (out && depth > 0) *out += s[i + 1];
      ++i;
    } else if (c == '(') {
      if (++depth > kMaxCommentDepth) return std::string_view::npos;
      if (out && depth > 1) *out += c;
    } else if (c == ')') {
      if (--depth == 0) return i + 1;
      if (out) *out += c;
    } else if (out) {
      *out += c;
    }
  }
  return std::string_view::npos;
}

// The plain rule: first "<" before first ">" gives name and address, else the whole text.
MailAddress plainRule(std::string_view t) {
  const auto lt = t.find('<');
  const auto gt = t.find('>');
  MailAddress a;
  if (lt != std::string_view::npos && gt != std::string_view::npos && lt < gt) {
    std::string_view name = text::trimmed(t.substr(0, lt));
    while (!name.empty() && name.front() == '"') name.remove_prefix(1);
    while (!name.empty() && name.back() == '"') name.remove_suffix(1);
    if (!name.empty()) a.name = std::string(name);
    a.email = std::string(text::trimmed(t.substr(lt + 1, gt - lt - 1)));
  } else {
    a.email = std::string(t);
  }
  return a;
}

// Strips comments and unquoted white space from an addr-spec; quoted local parts stay as written.
std::optional<std::string> cleanAddrSpec(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '(') {
      const auto end = skipComment(s, i, nullptr);
      if (end == std::string_view::npos) return std::nullopt;
      i = end;
    } else if (c == '"') {
      const auto end = skipQuoted(s, i, nullptr);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(s.substr(i, end - i));
      i = end;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '<' || c == '>' || c == ',' || c == ';' || c == ':') {
      return std::nullopt;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One RFC 5322 mailbox (name-addr or addr-spec); none when the text is not one.
std::optional<MailAddress> parseMailbox(std::string_view t) {
  // The display name as written: quoted parts unquoted (their blanks kept), comments dropped,
  // blanks outside quotes trimmed at both ends.
  std::string name;
  std::size_t keepUpTo = 0;  // name[0, keepUpTo) holds quoted text that trimming must not touch
  std::string firstComment;
  bool haveComment = false;
  std::optional<std::size_t> angleOpen;
  std::size_t i = 0;
  for (; i < t.size();) {
    const char c = t[i];
    if (c == '"') {
      const auto end = skipQuoted(t, i, &name);
      if (end == std::string_view::npos) return std::nullopt;
      keepUpTo = name.size();
      i = end;
    } else if (c == '(') {
      std::string comment;
      const auto end = skipComment(t, i, &comment);
      if (end == std::string_view::npos) return std::nullopt;
      if (!haveComment) {
        firstComment = std::move(comment);
        haveComment = true;
      }
      i = end;
    } else if (c == '<') {
      angleOpen = i;
      break;
    } else if (c == '>' || c == ',' || c == ';') {
      return std::nullopt;
    } else {
      if (!(name.empty() && asciiSpace(c))) name += c;
      ++i;
    }
  }
  while (name.size() > keepUpTo && asciiSpace(name.back())) name.pop_back();
  MailAddress a;
  if (angleOpen) {
    // name-addr: the addr-spec up to the matching ">", then only comments and white space.
    std::size_t close = std::string_view::npos;
    for (std::size_t k = *angleOpen + 1; k < t.size();) {
      if (t[k] == '"') {
        k = skipQuoted(t, k, nullptr);
        if (k == std::string_view::npos) return std::nullopt;
      } else if (t[k] == '(') {
        k = skipComment(t, k, nullptr);
        if (k == std::string_view::npos) return std::nullopt;
      } else if (t[k] == '<') {
        return std::nullopt;
      } else if (t[k] == '>') {
        close = k;
        break;
      } else {
        ++k;
      }
    }
    if (close == std::string_view::npos) return std::nullopt;
    for (std::size_t k = close + 1; k < t.size();) {
      if (t[k] == '(') {
        k = skipComment(t, k, nullptr);
        if (k == std::string_view::npos) return std::nullopt;
      } else if (asciiSpace(t[k])) {
        ++k;
      } else {
        return std::nullopt;
      }
    }
    std::string_view inner = t.substr(*angleOpen + 1, close - *angleOpen - 1);
    // An obsolete route ("@relay:user@host") is dropped.
    if (!inner.empty() && text::trimmed(inner).starts_with("@")) {
      const auto colon = inner.find(':');
      if (colon != std::string_view::npos) inner = inner.substr(colon + 1);
    }
    auto email = cleanAddrSpec(inner);
    if (!email || email->empty()) return std::nullopt;
    a.email = std::move(*email);
    if (!name.empty()) a.name = std::move(name);
    return a;
  }
  // addr-spec alone; a comment beside it is the old way of writing the name.
  auto email = cleanAddrSpec(t);
  if (!email || email->empty() || email->find('@') == std::string::npos) return std::nullopt;
  a.email = std::move(*email);
  const auto n = text::trimmed(firstComment);
  if (haveComment && !n.empty()) a.name = std::string(n);
  return a;
}

// Splits an address list at top-level commas and expands groups; quotes, comments and angle
// brackets hide their commas. Unbalanced quotes or comments leave the rest as one piece.
std::vector<std::string_view> splitAddressList(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool inGroup = false;
  bool inAngle = false;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '"') {
      const auto end = skipQuoted(s, i, nullptr);
      if (end == std::string_view::npos) break;
      i = end;
      continue;
    }
    if (c == '(') {
      const auto end = skipComment(s, i, nullptr);
      if (end == std::string_view::npos) break;
      i = end;
      continue;
    }
    if (c == '<')
      inAngle = true;
    else if (c == '>')
      inAngle = false;
    else if (!inAngle && c == ':' && !inGroup) {
      // "display-name:" opens a group only when no address has started in this piece.
      const auto head = s.substr(start, i - start);
      if (head.find('@') == std::string_view::npos && head.find('<') == std::string_view::npos) {
        inGroup = true;
        start = i + 1;
      }
    } else if (!inAngle && c == ';' && inGroup) {
      out.push_back(s.substr(start, i - start));
      inGroup = false;
      start = i + 1;
    } else if (!inAngle && c == ',') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  out.push_back(s.substr(start));
  return out;
}

}  // namespace

std::optional<MailAddress> MailAddress::parseRFC822(const std::optional<std::string>& input) {
  if (!input || input->empty()) return std::nullopt;
  const auto t = text::trimmed(*input);
  if (t.empty()) return std::nullopt;
  if (auto parsed = parseMailbox(t)) return parsed;
  return plainRule(t);
}

std::vector<MailAddress> MailAddress::parseRFC822List(const std::optional<std::string>& input) {
  std::vector<MailAddress> out;
  if (!input || input->empty()) return out;
  for (auto piece : splitAddressList(*input)) {
    const auto t = text::trimmed(piece);
    if (t.empty()) continue;
    if (auto a = parseRFC822(std::string(t))) out.push_back(std::move(*a));
  }
  return out;
}

}  // namespace tovrin_app
