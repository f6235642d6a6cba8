/*
 * Exports contacts as vCards appended to a file, leaving out those an earlier export already put
 * there. The file is read back into the emails and notes of its cards, and each contact is
 * compared with them through its first email and a marker note. Every card written carries that
 * note, so writing and recognising depend on the same marker text. Escaping and folding on the way
 * out are undone by unfolding and unescaping on the way in.
 */
#include "tovrin_app_services/address_book.hpp"

#include <QFile>
#include <QSaveFile>

#include <algorithm>

#include "tovrin_app/text.hpp"

namespace tovrin_app {

namespace {

std::string lower(std::string_view s) { return text::lowercased(s); }
std::string trim(std::string_view s) { return std::string(text::trimmed(s)); }
bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

}  // namespace

namespace ContactsExport {

namespace {

std::string escaped(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ',': out += "\\,"; break;
      case ';': out += "\\;"; break;
      case '\n': out += "\\n"; break;
      // Dropped, so a CRLF inside a value becomes a single escaped newline.
      case '\r': break;
      default: out += c;
    }
  }
  return out;
}

std::string unescaped(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      out += (next == 'n' || next == 'N') ? '\n' : next;
    } else {
      out += value[i];
    }
  }
  return out;
}

// Lines of at most 75 octets, continuations starting with a blank; UTF-8 sequences kept whole.
std::string folded(const std::string& line) {
  std::string out;
  // Continuations hold 74 octets because their leading blank is the 75th. An ASCII line of 200
  // octets is cut into 75, 74 and 51.
  std::size_t start = 0, width = 75;
  while (line.size() - start > width) {
    // Steps back while the cut would land on a UTF-8 continuation byte, so a character moves whole
    // to the next line.
    std::size_t cut = start + width;
    while (cut > start && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    out += line.substr(start, cut - start) + "\r\n ";
    start = cut;
    width = 74;
  }
  return out + line.substr(start) + "\r\n";
}

struct Card {
  std::vector<std::string> emails;  // lower-cased
  std::vector<std::string> notes;
};

std::vector<Card> readCards(const std::string& file) {
  // Unfold, then read EMAIL and NOTE of every card.
  std::string unfolded;
  for (std::size_t i = 0; i < file.size(); ++i) {
    // Dropping CR first lets files with CRLF and with bare LF take the same path.
    if (file[i] == '\r') continue;
    if (file[i] == '\n' && i + 1 < file.size() && (file[i + 1] == ' ' || file[i + 1] == '\t')) {
      ++i;
      continue;
    }
    unfolded += file[i];
  }
  std::vector<Card> cards;
  std::size_t at = 0;
  while (at < unfolded.size()) {
    auto end = unfolded.find('\n', at);
    if (end == std::string::npos) end = unfolded.size();
    const std::string line = unfolded.substr(at, end - at);
    at = end + 1;
    const auto upper = text::uppercased(line);
    // Lines before the first card belong to none and are skipped below.
    if (upper.rfind("BEGIN:VCARD", 0) == 0) cards.emplace_back();
    if (cards.empty()) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The name ends at the first parameter or at the colon: "EMAIL;TYPE=INTERNET,WORK:" gives
    // "EMAIL". Without a semicolon, find returns npos and the colon wins.
    const auto name = upper.substr(0, std::min(colon, upper.find(';')));
    const auto value = unescaped(std::string_view(line).substr(colon + 1));
    if (name == "EMAIL") cards.back().emails.push_back(lower(trim(value)));
    if (name == "NOTE") cards.back().notes.push_back(value);
  }
  return cards;
}

}  // namespace

// Used both for writing the note and for finding it again; with another format, contacts exported
// earlier would no longer be recognised.
std::string markerNote(std::string_view accountLabel, std::string_view providerContactId) {
  return "TovrinMail:" + std::string(accountLabel) + " " + std::string(providerContactId);
}

std::string vCard(const Contact& c, std::string_view accountLabel) {
  std::string given = c.givenName ? trim(*c.givenName) : std::string();
  const std::string family = c.familyName ? trim(*c.familyName) : std::string();
  // The display name steps in only when both name parts are blank.
  if (given.empty() && family.empty() && !c.displayName.empty()) given = c.displayName;
  std::string full = given.empty() ? family : (family.empty() ? given : given + " " + family);
  std::string out = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  // Family name first, while FN puts the given name first: Ann Lee becomes "N:Lee;Ann;;;" and
  // "FN:Ann Lee". The separating semicolons stay outside the escaping.
  out += folded("N:" + escaped(family) + ";" + escaped(given) + ";;;");
  out += folded("FN:" + escaped(full));
  if (c.organization && !trim(*c.organization).empty()) out += folded("ORG:" + escaped(trim(*c.organization)));
  for (const auto& e : c.emails)
    if (!trim(e).empty()) out += folded("EMAIL;TYPE=INTERNET,WORK:" + escaped(trim(e)));
  // Looks at the first three entries only; a blank one among them uses up its place.
  for (std::size_t i = 0; i < std::min<std::size_t>(3, c.phones.size()); ++i)
    if (!trim(c.phones[i]).empty()) out += folded("TEL;TYPE=CELL:" + escaped(trim(c.phones[i])));
  out += folded("NOTE:" + escaped(markerNote(accountLabel, c.providerContactId)));
  return out + "END:VCARD\r\n";
}

Result mergeIntoVCardFile(const std::vector<Contact>& contacts, std::string_view accountLabel, const QString& path) {
  Result result;
  std::string existing;
  if (QFile::exists(path)) {
    QFile file(path);
    // Returning here keeps a file that cannot be read from being replaced by the new cards alone.
    if (!file.open(QIODevice::ReadOnly)) {
      result.error = QStringLiteral("Could not read %1: %2").arg(path, file.errorString());
      return result;
    }
    existing = file.readAll().toStdString();
  }
  const auto cards = readCards(existing);
  std::string added;
  for (const auto& c : contacts) {
    const auto marker = markerNote(accountLabel, c.providerContactId);
    if (!c.emails.empty() && !trim(c.emails.front()).empty()) {
      const auto first = lower(trim(c.emails.front()));
      // Address and marker must be in the same card, so a card for this address from elsewhere
      // does not hold back the export.
      const bool exported = std::any_of(cards.begin(), cards.end(), [&](const Card& card) {
        return std::find(card.emails.begin(), card.emails.end(), first) != card.emails.end() &&
               std::any_of(card.notes.begin(), card.notes.end(), [&](const std::string& n) { return contains(n, marker); });
      });
      if (exported) continue;
    }
    added += vCard(c, accountLabel);
    ++result.added;
  }
  // With nothing new the file is not rewritten.
  if (result.added == 0) return result;
  // Without a final line break, the first new BEGIN would run on from the last existing line.
  if (!existing.empty() && existing.back() != '\n') existing += "\r\n";
  // QSaveFile replaces the target only on commit, so a failed write leaves the previous file in
  // place, and the count goes back to 0.
  QSaveFile out(path);
  const QByteArray bytes = QByteArray::fromStdString(existing + added);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
    result.error = QStringLiteral("Could not write %1: %2").arg(path, out.errorString());
    result.added = 0;
  }
  return result;
}

}  // namespace ContactsExport

}  // namespace tovrin_app
