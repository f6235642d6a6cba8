/*
 * Splits what is typed in the search field into a MailSearchQuery. Words are separated by spaces;
 * those starting with cat:, from:, to: or subject: fill their own field, and the rest become free
 * text in the order typed.
 */
#include "tovrin_app_sync/search_query.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace tovrin_app {

namespace {

// The unsigned char parameter matters: std::tolower is undefined for negative values, which plain
// char can give for non-ASCII bytes.
std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// Repeated prefixes add up: "from:ann from:bob" gives "ann bob". An empty value already there is
// replaced, so no leading space appears.
void append(std::optional<std::string>& field, const std::string& value) {
  if (field && !field->empty())
    *field += " " + value;
  else
    field = value;
}

}  // namespace

MailSearchQuery parseSearchFieldText(std::string_view text, MailSearchFieldScope scope) {
  MailSearchQuery query;
  query.fieldScope = scope;
  std::vector<std::string> free;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    std::size_t end = at;
    while (end < text.size() && text[end] != ' ') ++end;
    if (end == at) break;
    const std::string token(text.substr(at, end - at));
    at = end;
    const std::string low = lowered(token);
    // Prefixes are matched on the lowered copy, but the other fields cut their value from the
    // token itself, so "From:Ann" keeps "Ann". An unknown category is dropped and an earlier valid
    // one stays.
    if (low.rfind("cat:", 0) == 0) {
      if (auto category = fromRawValue<MessageColorCategory>(low.substr(4))) query.category = category;
      continue;
    }
    if (low.rfind("from:", 0) == 0) {
      append(query.from, token.substr(5));
    } else if (low.rfind("to:", 0) == 0) {
      append(query.to, token.substr(3));
    } else if (low.rfind("subject:", 0) == 0) {
      append(query.subject, token.substr(8));
    } else {
      free.push_back(token);
    }
  }
  for (std::size_t k = 0; k < free.size(); ++k) query.freeText += (k ? " " : "") + free[k];
  return query;
}

}  // namespace tovrin_app
