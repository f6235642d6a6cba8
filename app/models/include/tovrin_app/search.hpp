#pragma once
// A mail search as one value and its full-text match expression for the core's message
// index (SQLite FTS5: column filters, quoted prefix phrases, AND and OR).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_app/message.hpp"
#include "tovrin_app/raw_enum.hpp"

namespace tovrin_app {

enum class MailSearchFieldScope { all, from, to, subject, body };
template <>
struct RawValues<MailSearchFieldScope> {
  static constexpr std::array<std::string_view, 5> names{"all", "from", "to", "subject", "body"};
};
std::string_view label(MailSearchFieldScope scope);

struct MailSearchQuery {
  std::string freeText;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> subject;
  std::optional<MessageColorCategory> category;  // not part of the expression
  MailSearchFieldScope fieldScope = MailSearchFieldScope::all;

  // Nothing typed and no filter with text (filters are not trimmed here; the category is ignored).
  bool isEmpty() const;
  // The expression, or none when nothing is left to match.
  std::optional<std::string> ftsMatchExpression() const;

  // Free-text terms: split at Unicode white space, empty pieces dropped.
  static std::vector<std::string> tokenize(std::string_view freeText);

  friend bool operator==(const MailSearchQuery&, const MailSearchQuery&) = default;
};

// The search field's text read as a query: pieces split at U+0020 only; "from:", "to:" and
// "subject:" pieces (any letter case) fill their fields, several of one kind joined by a space;
// "cat:" with a colour name sets the category and is dropped otherwise; the rest is free text.
MailSearchQuery parseMailSearchQuery(std::string_view text, MailSearchFieldScope scope = MailSearchFieldScope::all);

}  // namespace tovrin_app
