/*
 * Builds a whole mail message from its number, its mix and an optional fixed kind, with no state
 * kept between calls. One random stream picks the kind and the reply and name flags, a second one
 * draws the content, and a third serves the personal mix alone. The helpers append to one string
 * and take the content stream by reference, so the order of the calls is part of the result: a
 * draw added, removed or moved changes what follows it in that message. Headers come first, then
 * the body for the chosen kind. Dates and message ids are computed from the number, so a reply can
 * refer to an earlier message without building it.
 */
#include "tovrin_bench/realistic_corpus.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace tovrin_bench {

namespace {

// splitmix64: every message draws from its own stream, so message i is the same whatever else
// is generated and in whatever order.
class Random {
 public:
  explicit Random(std::uint64_t seed) : s_(seed) {}
  // The unsigned arithmetic is meant to wrap at 64 bits, which gives the same values on every
  // platform.
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // `n` must not be zero, since it is the divisor.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Both ends are included: between(6, 16) is 6 + below(11). `lo` must not be above `hi`, or the
  // unsigned difference wraps.
  std::size_t between(std::size_t lo, std::size_t hi) { return lo + below(hi - lo + 1); }
  // Sizes of real mail lean small: log-uniform between lo and hi.
  std::size_t log_between(std::size_t lo, std::size_t hi) {
    // The shift leaves 53 bits, as many as a double holds exactly, and the divisor is 2^53, so u
    // is at least 0 and below 1.
    const double u = static_cast<double>(next() >> 11) / 9007199254740992.0;
    // Halfway (u = 0.5) is the geometric mean: between 1024 and 8192 it gives 2896, not 4608. `lo`
    // must be above zero for its logarithm to exist.
    return static_cast<std::size_t>(std::exp(std::log(double(lo)) + u * (std::log(double(hi)) - std::log(double(lo)))));
  }

 private:
  std::uint64_t s_;
};

// For one salt, different message numbers give different seeds; the salt separates the streams of
// one message. The cast to 32 bits comes first so that no sign bits spread into the upper half.
std::uint64_t stream(int i, std::uint64_t salt) { return (std::uint64_t(std::uint32_t(i)) << 20) ^ (salt * 0x2545f4914f6cdd1dULL); }

// The length and order of this list decide which word a draw gives, so changing either changes the
// generated messages. It must not contain "token" or "bodyword" followed by a number, which mark
// single messages for searches.
constexpr std::array<std::string_view, 96> kWords = {
    "the", "of", "and", "to", "in", "we", "for", "is", "on", "that", "with", "this", "will", "be", "our", "you",
    "meeting", "project", "report", "budget", "quarter", "review", "draft", "schedule", "team", "please", "update",
    "next", "week", "customer", "release", "version", "plan", "notes", "attached", "thanks", "regards", "question",
    "about", "some", "changes", "from", "last", "time", "could", "would", "should", "agenda", "invoice", "order",
    "shipment", "delivery", "contract", "proposal", "figures", "numbers", "summary", "details", "office", "travel",
    "conference", "deadline", "feedback", "design", "testing", "server", "account", "payment", "training", "event",
    "newsletter", "offer", "discount", "members", "community", "article", "story", "photos", "garden", "weekend",
    "holiday", "family", "dinner", "tomorrow", "morning", "afternoon", "evening", "friday", "monday", "minutes",
    "decision", "approval", "options", "support", "analysis", "results"};

struct Person {
  std::string_view name;     // as shown, UTF-8
  std::string_view address;  // local part
};
// These names are written into a quoted string as they are, so they must stay ASCII and free of
// quotes and backslashes.
constexpr std::array<Person, 16> kAsciiPeople = {{{"Anna Berg", "anna.berg"},         {"Tom Hughes", "tom"},
                                                  {"Maria Lopez", "mlopez"},          {"Chen Wei", "chen.wei"},
                                                  {"Sam Carter", "sam.carter"},       {"Priya Nair", "priya"},
                                                  {"Olivia Brown", "olivia.b"},       {"Project Office", "pmo"},
                                                  {"Build Service", "builds"},        {"Daily Digest", "digest"},
                                                  {"Garden Club", "news"},            {"Ivan Petrov", "ipetrov"},
                                                  {"Lena Fischer", "lena"},           {"Marco Rossi", "marco.rossi"},
                                                  {"Support Desk", "support"},        {"Kim Tan", "kim.tan"}}};
// Each name has to fit one encoded word, which RFC 2047 limits to 75 characters. The longest here
// has 29 bytes in UTF-8, which makes 40 characters of base64 and 52 with the markers around them.
constexpr std::array<Person, 10> kUnicodePeople = {{{"Jürgen Müller", "juergen"},      {"Zoë Dubois", "zoe.dubois"},
                                                    {"Łukasz Wójcik", "lukasz"},       {"José Peña", "jose.pena"},
                                                    {"Søren Kjær", "soren"},           {"Ærin Ødegård", "aerin"},
                                                    {"Дмитрий Соколов", "dmitry"},     {"Ελένη Παππά", "eleni"},
                                                    {"山田 太郎", "yamada"},            {"François Lefèvre", "francois"}}};
constexpr std::array<std::string_view, 6> kDomains = {"example.org", "example.com", "example.net",
                                                      "mail.example.org", "lists.example.com", "corp.example.net"};

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Turns three bytes into four characters and pads the last group with "=". For example "Ma"
// becomes the 24-bit value 0x4D6100, whose first three groups of six bits are 19, 22 and 4, giving
// "TWE=".
std::string base64(std::string_view in) {
  std::string out;
  out.reserve(in.size() * 4 / 3 + 8);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // The casts to unsigned bytes matter where char is signed: a byte of 0x80 or more would
    // otherwise turn negative and spoil the bits above it.
    const std::uint32_t v = (std::uint8_t(in[i]) << 16) | (std::uint8_t(in[i + 1]) << 8) | std::uint8_t(in[i + 2]);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  if (i < in.size()) {
    std::uint32_t v = std::uint8_t(in[i]) << 16;
    if (i + 1 < in.size()) v |= std::uint8_t(in[i + 1]) << 8;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < in.size() ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Base64 of `raw_size` random bytes in lines of 76, as mail programs send attachments.
void append_base64_lines(std::string& out, Random& r, std::size_t raw_size) {
  std::string raw(raw_size, '\0');
  // One draw fills eight bytes, lowest byte first, whatever the byte order of the machine. For 10
  // bytes there are two draws, and the second gives only the last two.
  for (std::size_t k = 0; k < raw_size; k += 8) {
    const std::uint64_t v = r.next();
    for (std::size_t b = 0; b < 8 && k + b < raw_size; ++b) raw[k + b] = char(v >> (8 * b));
  }
  const std::string encoded = base64(raw);
  // The data is encoded in one piece and cut afterwards, so padding can appear only at the very
  // end. append stops at the end of the string, which leaves the last line short.
  for (std::size_t k = 0; k < encoded.size(); k += 76) {
    out.append(encoded, k, 76);
    out += "\r\n";
  }
}

// Draws the length first and then the words. The result is ASCII, starts with a capital and ends
// with a full stop, which the subject line relies on when it removes the last character.
std::string sentence(Random& r) {
  std::string s;
  const std::size_t n = r.between(6, 16);
  for (std::size_t k = 0; k < n; ++k) {
    std::string_view w = kWords[r.below(kWords.size())];
    if (k == 0) {
      s += char(w[0] - 32 * (w[0] >= 'a' && w[0] <= 'z'));
      s.append(w.substr(1));
    } else {
      s += ' ';
      s += w;
    }
  }
  s += '.';
  return s;
}

// Plain paragraphs wrapped at 72 columns until about `size` bytes; `prefix` quotes each line.
void append_text(std::string& out, Random& r, std::size_t size, std::string_view prefix = {}) {
  // Size is measured from here, as `out` already holds headers or other parts. The loop counts
  // only lines already written out, so the text ends up somewhat longer than `size`.
  const std::size_t start = out.size();
  std::string line(prefix);
  while (out.size() - start < size) {
    const std::string s = sentence(r);
    // Lines break only between sentences, so a long sentence gives a line of more than 72
    // characters. The first test keeps a sentence that is too long by itself from leaving an empty
    // line before it. With 50 characters waiting and a sentence of 30, 81 is over 72 and the line
    // is written out.
    if (line.size() > prefix.size() && line.size() + s.size() + 1 > 72) {
      out += line;
      out += "\r\n";
      line.assign(prefix);
      // About one line break in five also starts a new paragraph; in quoted text the blank line
      // carries the prefix too.
      if (r.below(5) == 0) {
        out += prefix;
        out += "\r\n";
      }
    }
    if (line.size() > prefix.size()) line += ' ';
    line += s;
  }
  out += line;
  out += "\r\n";
}

void append_html(std::string& out, Random& r, std::size_t size, int i) {
  const std::size_t start = out.size();
  out += "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><style>body{font-family:Arial,sans-serif;"
         "margin:0}table.story td{padding:12px;border-bottom:1px solid #ddd}a.button{background:#0a6;color:#fff;"
         "padding:8px 16px;text-decoration:none}</style></head>\r\n<body><table width=\"100%\" class=\"story\">\r\n";
  int story = 0;
  // The size is tested between stories, so the last one is always complete and the HTML runs a
  // little over `size`.
  while (out.size() - start < size) {
    ++story;
    out += "<tr><td><h2 style=\"color:#234;font-size:18px\">";
    out += sentence(r);
    // The message and story numbers make each image and link address different, so no two stories
    // share one.
    out += "</h2>\r\n<img src=\"https://news.example.com/img/";
    out += std::to_string(i) + "/" + std::to_string(story);
    out += ".jpg\" width=\"560\" height=\"200\" alt=\"\">\r\n<p>";
    for (int k = 0; k < 4; ++k) {
      out += sentence(r);
      out += k == 1 ? "\r\n" : " ";
    }
    out += "</p>\r\n<a class=\"button\" href=\"https://news.example.com/track?m=";
    out += std::to_string(i) + "&amp;s=" + std::to_string(story);
    out += "\">Read more</a></td></tr>\r\n";
  }
  out += "</table><p style=\"font-size:11px;color:#888\">You receive this because you subscribed. "
         "<a href=\"https://news.example.com/unsubscribe\">Unsubscribe</a></p></body></html>\r\n";
}

// A person's HTML mail: paragraphs, a signature and, in a reply, the quoted text, about `size` bytes.
void append_personal_html(std::string& out, Random& r, std::size_t size, const std::string& marker, bool reply) {
  const std::size_t start = out.size();
  out += "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head>\r\n"
         "<body><div dir=\"ltr\">Hello,<br><br>" + marker + " ";
  // In a reply the person's own text gets two thirds of the size and the quote below fills the
  // rest. If the own text has already run past `size`, the quote stays empty.
  const std::size_t own = reply ? size * 2 / 3 : size;
  while (out.size() - start < own) {
    out += "<div>";
    // The count is drawn once, when the loop starts, and runs down to 1 so that the last sentence
    // gets no space after it.
    for (std::size_t k = r.between(1, 4); k > 0; --k) {
      out += sentence(r);
      out += k > 1 ? " " : "";
    }
    out += "</div>\r\n<div><br></div>\r\n";
  }
  out += "<div>Best wishes,</div><div><b>Anna</b></div></div>\r\n";
  if (reply) {
    out += "<br><div class=\"quote\"><blockquote style=\"margin:0 0 0 .8ex;border-left:1px solid #ccc;"
           "padding-left:1ex\">\r\n";
    while (out.size() - start < size) {
      out += sentence(r);
      out += "<br>\r\n";
    }
    out += "</blockquote></div>\r\n";
  }
  out += "</body></html>\r\n";
}

// "=?UTF-8?B?...?=" for names that are not ASCII, as mail programs write them.
std::string display_name(const Person& p, bool encode) {
  if (!encode) return "\"" + std::string(p.name) + "\"";
  return "=?UTF-8?B?" + base64(p.name) + "?=";
}

// Depends on the number alone, which lets a reply name its parent in In-Reply-To and References.
std::string message_id(int i) { return "<" + std::to_string(i) + ".corpus@mail.example.org>"; }

std::string date_of(int i) {
  // Ten minutes apart from 1 January 2024, oldest first.
  const long long t = 1704067200LL + static_cast<long long>(i) * 600;
  // Day 0, 1 January 1970, was a Thursday, so the table starts there. 1 January 2024 is day 19723,
  // and 19723 % 7 = 4 gives "Mon".
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  long long days = t / 86400;
  const long long secs = t % 86400;
  const char* weekday = kDays[days % 7];
  // Civil date from days since 1970-01-01.
  days += 719468;
  // The shift above makes the count start on 1 March of year 0, so a leap day falls at the end of
  // a counted year; an era is 400 years. For i = 144 the day is 739192: era 5, day 8707 of it,
  // year 23, day 307 of that year, mp 10, and so 2 January 2024. Plain division is enough because
  // the day count is positive.
  const long long era = days / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 0 to 9 are March to December, and 10 and 11 are January and
  // February, which belong to the next calendar year; the line below adds that year.
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  const long long y = yoe + era * 400 + (m <= 2);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %lld %s %lld %02lld:%02lld:%02lld +0000", weekday, d, kMonths[m - 1], y,
                secs / 3600, (secs / 60) % 60, secs % 60);
  return buf;
}

}  // namespace

const char* corpus_kind_name(CorpusKind kind) {
  switch (kind) {
    case CorpusKind::plain: return "plain";
    case CorpusKind::newsletter: return "newsletter";
    case CorpusKind::personal_html: return "personal html";
    case CorpusKind::attachments: return "attachments";
    case CorpusKind::large: return "large";
  }
  return "?";
}

std::optional<CorpusMix> corpus_mix_named(std::string_view name) {
  if (name == "project") return CorpusMix::project;
  if (name == "personal") return CorpusMix::personal;
  return std::nullopt;
}

// `i` starts at 1. The same arguments give the same bytes each time, so a caller can build
// messages in any order or build one again.
CorpusMessage realistic_message(int i, CorpusMix mix, std::optional<CorpusKind> kind_wanted) {
  Random pick(stream(i, 1));
  // The personal mix draws its own choices from a stream of its own: the project mix's messages
  // stay what they were.
  Random personal(stream(i, 3));
  CorpusMessage m;
  const auto kind = pick.below(100);
  // The draw is 0 to 99: 69 is still plain, 70 to 89 newsletter, 90 to 97 attachments, and 98 and
  // 99 large.
  m.kind = kind < 70 ? CorpusKind::plain
           : kind < 90 ? CorpusKind::newsletter
           : kind < 98 ? CorpusKind::attachments
                       : CorpusKind::large;
  // The first message has nothing earlier to answer. The test also keeps the range for the parent
  // below from being empty.
  m.reply = i > 1 && pick.below(100) < 30;
  m.encoded_name = pick.below(100) < 15;
  if (mix == CorpusMix::personal && m.kind == CorpusKind::newsletter && personal.below(2) == 0)
    m.kind = CorpusKind::personal_html;
  // Replaced only after the draws, so a fixed kind leaves the reply and name flags, the sender and
  // the subject as they would have been.
  if (kind_wanted) m.kind = *kind_wanted;
  Random r(stream(i, 2));

  const Person& sender = m.encoded_name ? kUnicodePeople[r.below(kUnicodePeople.size())]
                                        : kAsciiPeople[r.below(kAsciiPeople.size())];
  const std::string_view domain = kDomains[r.below(kDomains.size())];
  // The parent is always an earlier message: for i = 5 it is one of 1 to 4. Without a reply
  // nothing is drawn here.
  const int parent = m.reply ? 1 + int(r.below(std::size_t(i - 1))) : 0;
  std::string subject = sentence(r);
  subject.pop_back();
  // The cut may fall inside a word, but the text is ASCII, so no character is split. The token is
  // added after it and therefore stays whole.
  if (subject.size() > 60) subject.resize(60);
  subject += " token" + std::to_string(i);

  std::string& t = m.text;
  t.reserve(8192);
  t += "Return-Path: <" + std::string(sender.address) + "@" + std::string(domain) + ">\r\n";
  t += "From: " + display_name(sender, m.encoded_name) + " <" + std::string(sender.address) + "@" +
       std::string(domain) + ">\r\n";
  t += "To: Tester <tester@example.org>\r\n";
  if (r.below(4) == 0) t += "Cc: Anna Berg <anna.berg@example.org>, Tom Hughes <tom@example.com>\r\n";
  t += "Subject: " + std::string(m.reply ? "Re: " : "") + subject + "\r\n";
  t += "Date: " + date_of(i) + "\r\n";
  t += "Message-ID: " + message_id(i) + "\r\n";
  if (m.reply) {
    t += "In-Reply-To: " + message_id(parent) + "\r\n";
    t += "References: " + message_id(parent) + "\r\n";
  }
  t += "MIME-Version: 1.0\r\n";
  if (m.kind == CorpusKind::newsletter) t += "List-Unsubscribe: <https://news.example.com/unsubscribe>\r\n";

  const std::string marker = "bodyword" + std::to_string(i);
  // Shared by all kinds. `size` covers only the sender's own text: a reply adds a quote of a third
  // of it plus 200, so 3000 brings about 1200 more. The text ends with a line break, as the
  // boundary that may follow must begin a line.
  const auto text_part = [&](std::size_t size) {
    std::string body = "Hello,\r\n\r\n" + marker + " ";
    append_text(body, r, size);
    if (m.reply) {
      body += "\r\nOn " + date_of(parent) + ", " + std::string(sender.name) + " wrote:\r\n";
      append_text(body, r, size / 3 + 200, "> ");
    }
    body += "\r\n-- \r\n" + std::string(sender.name) + "\r\n";
    return body;
  };

  switch (m.kind) {
    case CorpusKind::plain: {
      t += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
      const std::size_t total = r.log_between(1024, 8192);
      // Takes off the headers already written and 200 for the greeting and signature. The sizes
      // are unsigned, so the test must come before the subtraction, or a small total would wrap to
      // a huge one; such a message gets 300 instead. With a total of 2000 and headers of 600, the
      // text gets 1200.
      t += text_part(total > t.size() + 200 ? total - t.size() - 200 : 300);
      break;
    }
    case CorpusKind::newsletter: {
      const std::string boundary = "alt-" + std::to_string(i) + "-boundary";
      const std::size_t total = r.log_between(8 * 1024, 100 * 1024);
      t += "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n";
      t += "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
      // A fifth of the total goes to the plain text and the rest to the HTML: 50,000 is split into
      // 10,000 and 40,000.
      t += text_part(total / 5);
      t += "--" + boundary + "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
      append_html(t, r, total - total / 5, i);
      t += "--" + boundary + "--\r\n";
      break;
    }
    case CorpusKind::personal_html: {
      const std::string boundary = "alt-" + std::to_string(i) + "-boundary";
      const std::size_t total = r.log_between(2 * 1024, 12 * 1024);
      t += "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n";
      t += "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
      t += text_part(total / 3);
      t += "--" + boundary + "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
      // The marker goes into the HTML as well as the plain part, so a search can find the message
      // by either one.
      append_personal_html(t, r, total - total / 3, marker, m.reply);
      t += "--" + boundary + "--\r\n";
      break;
    }
    case CorpusKind::attachments:
    case CorpusKind::large: {
      const std::string boundary = "mixed-" + std::to_string(i) + "-boundary";
      t += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
      t += "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
      t += text_part(r.log_between(400, 4096));
      const bool large = m.kind == CorpusKind::large;
      const std::size_t parts = large ? 1 : r.between(1, 3);
      // The personal mix's attachments: 30-700 KB together as sent (base64 is 4/3 of the file).
      const std::size_t together = mix == CorpusMix::personal ? personal.log_between(30 * 1024, 700 * 1024) * 3 / 4 : 0;
      static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kFiles = {
          {{"application/pdf", "report.pdf"},
           {"image/jpeg", "photo.jpg"},
           {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "figures.xlsx"},
           {"application/zip", "archive.zip"}}};
      // A large message has one file of 740 to 2200 KB, which is about 1 to 3 MB once encoded.
      // Types are drawn separately, so the same file name can appear twice in a message.
      for (std::size_t k = 0; k < parts; ++k) {
        const auto& [type, name] = kFiles[r.below(kFiles.size())];
        // As sent, base64 is 4/3 of the file plus line ends: 700 KB sent is about 510 KB of file.
        std::size_t raw = large ? r.between(740 * 1024, 2200 * 1024) : r.log_between(2 * 1024, 510 * 1024);
        if (!large && together) raw = together / parts;
        t += "--" + boundary + "\r\nContent-Type: " + std::string(type) + "; name=\"" + std::string(name) +
             "\"\r\nContent-Disposition: attachment; filename=\"" + std::string(name) +
             "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        append_base64_lines(t, r, raw);
      }
      t += "--" + boundary + "--\r\n";
      break;
    }
  }
  return m;
}

}  // namespace tovrin_bench
