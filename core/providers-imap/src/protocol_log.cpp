/*
 * Turns IMAP answers and SMTP command lines into text for the connection log, with quoted message
 * bodies and credentials replaced by marks. imap_answer is one forward pass that copies bytes
 * unchanged until a section name leads to a quoted value; it applies neither printable's filter
 * nor its length bound. smtp_command instead works from a list of known verbs and passes what it
 * keeps through printable. Nothing here holds state between calls.
 */
#include "protocol_log.hpp"

#include <algorithm>
#include <array>

namespace tovrin_providers_imap::protocol_log {

namespace {

constexpr std::size_t kMaxLogLine = 1000;

char log_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Only the line is upper-cased, so `word` must be given in capitals. The word has to end at a
// space or at the end of the line: "data" matches DATA, while "DATAbGk=" does not and stays
// hidden.
bool starts_with_log_word(std::string_view line, std::string_view word) {
    if (line.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (log_upper(line[i]) != word[i]) return false;
    return line.size() == word.size() || line[word.size()] == ' ';
}

// The next `wanted` byte from a position on. The positions asked about only grow, so the one
// found last answers until it is passed: a line of many unclosed "BODY[" is read once, not to its
// end for each of them.
class NextByte {
public:
    explicit NextByte(char wanted) : wanted_(wanted) {}
    std::size_t from(std::string_view text, std::size_t at) {
        // A remembered npos also answers later positions, since nothing found from an earlier
        // point means nothing further on. A position before the last one asked about forces a new
        // search.
        if (!known_ || at < asked_ || (found_ != std::string_view::npos && found_ < at)) found_ = text.find(wanted_, at);
        known_ = true;
        asked_ = at;
        return found_;
    }

private:
    char wanted_;
    bool known_ = false;
    std::size_t asked_ = 0;
    std::size_t found_ = std::string_view::npos;
};

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    const std::size_t kept = std::min(text.size(), kMaxLogLine);
    out.reserve(kept + 32);
    for (std::size_t i = 0; i < kept; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // CR and LF become '?' too, so one logged text cannot spread over several log lines.
        out.push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?');
    }
    if (kept < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string size_mark(std::size_t bytes) { return "<" + std::to_string(bytes) + " bytes>"; }

std::string imap_answer(std::string_view text) {
    // Names are in capitals for the comparison below. The trailing space keeps "RFC822 " from
    // matching RFC822.SIZE and puts the value directly after the name.
    static constexpr std::array<std::string_view, 5> kSections{"BODY[", "BINARY[", "RFC822.TEXT ", "RFC822.HEADER ",
                                                               "RFC822 "};
    std::string out;
    NextByte section_end(']');
    NextByte origin_end('>');
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t value = std::string_view::npos;
        for (std::string_view name : kSections) {
            if (text.size() - i < name.size()) continue;
            bool match = true;
            for (std::size_t k = 0; k < name.size() && match; ++k) match = log_upper(text[i + k]) == name[k];
            if (!match) continue;
            std::size_t j = i + name.size();
            if (name.back() == '[') {
                // The section, then an optional <origin>, then the value.
                j = section_end.from(text, j);
                if (j == std::string_view::npos) break;
                ++j;
                if (j < text.size() && text[j] == '<') j = origin_end.from(text, j);
                if (j == std::string_view::npos) break;
                if (text[j] == '>') ++j;
                if (j >= text.size() || text[j] != ' ') break;
                ++j;
            }
            value = j;
            break;
        }
        // NIL, or a literal already standing as its size, does not start with a quote and is
        // copied byte by byte.
        if (value == std::string_view::npos || value >= text.size() || text[value] != '"') {
            out.push_back(text[i++]);
            continue;
        }
        // Copy up to the value, then its size in place of the quoted bytes.
        out.append(text.substr(i, value - i));
        std::size_t j = value + 1;
        std::size_t bytes = 0;
        while (j < text.size() && text[j] != '"') {
            // An escaped pair counts as one byte: BODY[1] "a\"b" is logged as BODY[1] <3 bytes>.
            if (text[j] == '\\' && j + 1 < text.size()) ++j;
            ++j;
            ++bytes;
        }
        out += size_mark(bytes);
        // Without a closing quote j is already at the end, so stepping past the quote must be
        // clamped.
        i = std::min(text.size(), j + 1);
    }
    return out;
}

std::string smtp_command(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (starts_with_log_word(line, "AUTH")) {
        // "AUTH PLAIN <initial response>": the mechanism stays, the response goes.
        std::string_view rest = line.substr(4);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        const std::string_view mechanism = rest.substr(0, rest.find(' '));
        std::string out = "AUTH";
        if (!mechanism.empty()) out += " " + printable(mechanism);
        // "AUTH PLAIN abc" gives "AUTH PLAIN [hidden]"; a bare "AUTH LOGIN" has nothing after the
        // mechanism and gets no mark.
        if (mechanism.size() < rest.size()) out += " " + std::string(kHidden);
        return out;
    }
    // A verb missing from this list is logged as hidden, arguments included.
    static constexpr std::array<std::string_view, 12> kKnown{"EHLO", "HELO", "MAIL", "RCPT", "DATA", "RSET",
                                                             "QUIT", "STARTTLS", "NOOP", "BDAT", "VRFY", "HELP"};
    for (std::string_view verb : kKnown)
        if (starts_with_log_word(line, verb)) return printable(line);
    return std::string(kHidden);
}

}  // namespace tovrin_providers_imap::protocol_log
