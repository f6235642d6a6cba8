/*
 * Turns typed mail search text into a structured query, and that query into a full-text match
 * expression. parseMailSearchQuery pulls out prefixed words and leaves the rest as free text;
 * ftsMatchExpression then makes one clause per field or free-text term and joins them with AND.
 * Anything without a letter, digit or private-use character yields no clause. The category is kept
 * on the query but takes no part in the expression.
 */
#include "tovrin_app/search.hpp"

#include <QList>
#include <QString>

#include "tovrin_app/text.hpp"

namespace tovrin_app {

std::string_view label(MailSearchFieldScope scope) {
  switch (scope) {
    case MailSearchFieldScope::all:
      return "All fields";
    case MailSearchFieldScope::from:
      return "From";
    case MailSearchFieldScope::to:
      return "To";
    case MailSearchFieldScope::subject:
      return "Subject";
    case MailSearchFieldScope::body:
      return "Body";
  }
  return "";
}

namespace {

// Trim, turn every double quote into a space, trim again. Inside the quoted phrase the
// full-text syntax reads every other character as text, so nothing else needs escaping.
std::string clean(std::string_view value) {
  std::string s(text::trimmed(value));
  for (char& c : s)
    if (c == '"') c = ' ';
  // The second trim is for quotes at the edges, which have just become spaces: "plan" typed with
  // its quotes ends up as plain plan.
  return std::string(text::trimmed(s));
}

// Builds a column filter with a prefix match: subject and invoice give subject:"invoice"*, which
// also finds "invoices". The text must already have been through clean, as a double quote inside
// it would end the phrase early.
std::string phrase(std::string_view column, const std::string& cleaned) {
  std::string out(column);
  out += ":\"";
  out += cleaned;
  out += "\"*";
  return out;
}

// Whether the index can hold a word of `s`: it takes letters, digits and private-use characters,
// and reads everything else as space. A phrase with no word matches nothing, so a term such as
// "-" or "&" beside others would leave the whole search without an answer.
bool hasWord(std::string_view s) {
  // Works on whole code points because a letter outside the basic plane is two surrogates in
  // UTF-16, neither of which has a letter category.
  const QList<uint> codePoints = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toUcs4();
  for (const uint c : codePoints) {
    switch (QChar::category(c)) {
      case QChar::Letter_Uppercase:
      case QChar::Letter_Lowercase:
      case QChar::Letter_Titlecase:
      case QChar::Letter_Modifier:
      case QChar::Letter_Other:
      case QChar::Number_DecimalDigit:
      case QChar::Number_Letter:
      case QChar::Number_Other:
      case QChar::Other_PrivateUse:
        return true;
      default:
        break;
    }
  }
  return false;
}

// Keeps a value of several words as one phrase, so the words must appear next to each other and in
// order. An absent or wordless value gives no clause.
std::optional<std::string> columnClause(std::string_view column, const std::optional<std::string>& value) {
  if (!value || !hasWord(*value)) return std::nullopt;
  return phrase(column, clean(*value));
}

}  // namespace

bool MailSearchQuery::isEmpty() const {
  // Fields count as blank only at zero length, while free text is trimmed first. A false result
  // doesn't promise a match expression: free text "-" is not empty, yet produces no clause.
  auto blank = [](const std::optional<std::string>& v) { return !v || v->empty(); };
  return text::trimmed(freeText).empty() && blank(from) && blank(to) && blank(subject);
}

std::vector<std::string> MailSearchQuery::tokenize(std::string_view s) {
  std::vector<std::string> terms;
  std::string current;
  std::size_t i = 0;
  while (i < s.size()) {
    // Find the next white-space code point by trimming a one-character window.
    std::size_t len = 1;
    // The lead byte gives the length of the UTF-8 sequence, so 0xE2 takes three bytes. A stray
    // continuation byte is taken alone.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0xF0)
      len = 4;
    else if (b >= 0xE0)
      len = 3;
    else if (b >= 0xC0)
      len = 2;
    len = std::min(len, s.size() - i);
    const std::string_view ch = s.substr(i, len);
    if (text::trimmed(ch).empty()) {
      if (!current.empty()) terms.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it must be cleared before the next term
      // is gathered.
      current.clear();
    } else {
      current.append(ch);
    }
    i += len;
  }
  if (!current.empty()) terms.push_back(std::move(current));
  return terms;
}

// For example, from "sales" with free text "q3 -" in subject scope gives fromText:"sales"* AND
// subject:"q3"*. With no clause at all it returns nullopt rather than an empty expression.
std::optional<std::string> MailSearchQuery::ftsMatchExpression() const {
  std::vector<std::string> clauses;
  if (auto c = columnClause("fromText", from)) clauses.push_back(std::move(*c));
  if (auto c = columnClause("toText", to)) clauses.push_back(std::move(*c));
  if (auto c = columnClause("subject", subject)) clauses.push_back(std::move(*c));
  for (const auto& term : tokenize(freeText)) {
    if (!hasWord(term)) continue;
    if (fieldScope == MailSearchFieldScope::all) {
      const std::string t = clean(term);
      // The parentheses are needed because AND binds tighter than OR; without them the next term
      // would attach to the bodyText part alone.
      clauses.push_back("(" + phrase("subject", t) + " OR " + phrase("fromText", t) + " OR " + phrase("toText", t) +
                        " OR " + phrase("bodyText", t) + ")");
      continue;
    }
    std::string_view column;
    switch (fieldScope) {
      case MailSearchFieldScope::from:
        column = "fromText";
        break;
      case MailSearchFieldScope::to:
        column = "toText";
        break;
      case MailSearchFieldScope::subject:
        column = "subject";
        break;
      default:
        column = "bodyText";
        break;
    }
    clauses.push_back(phrase(column, clean(term)));
  }
  if (clauses.empty()) return std::nullopt;
  std::string out = clauses.front();
  for (std::size_t k = 1; k < clauses.size(); ++k) out += " AND " + clauses[k];
  return out;
}

namespace {

// Repeated prefixes add up: "from:a from:b" gives "a b". A bare "from:" leaves the field set but
// empty, which isEmpty treats as blank.
void appendField(std::optional<std::string>& field, std::string_view value) {
  std::string joined;
  if (field && !field->empty()) joined = *field;
  if (!value.empty()) {
    if (!joined.empty()) joined += ' ';
    joined += value;
  }
  field = std::move(joined);
}

}  // namespace

MailSearchQuery parseMailSearchQuery(std::string_view text, MailSearchFieldScope scope) {
  MailSearchQuery q;
  q.fieldScope = scope;
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  // The <= is harmless at the end of the text: find from that position gives npos, the piece is
  // empty, and pos moves past the size.
  while (pos <= text.size()) {
    auto end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    const auto piece = text.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty()) continue;
    // Only the prefix test uses the lowercase copy; field values are cut from the original piece
    // and keep their case.
    const auto lower = text::asciiLowercased(piece);
    if (lower.starts_with("cat:")) {
      // An unknown category is dropped without becoming free text and leaves an earlier one in
      // place; the last recognised one wins.
      if (auto c = fromRawValue<MessageColorCategory>(text::asciiLowercased(piece.substr(4)))) q.category = c;
    } else if (lower.starts_with("from:")) {
      appendField(q.from, piece.substr(5));
    } else if (lower.starts_with("to:")) {
      appendField(q.to, piece.substr(3));
    } else if (lower.starts_with("subject:")) {
      appendField(q.subject, piece.substr(8));
    } else {
      words.push_back(piece);
    }
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) q.freeText += ' ';
    q.freeText += words[i];
  }
  return q;
}

}  // namespace tovrin_app
