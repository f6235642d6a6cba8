/*
 * Masks secrets in a piece of text by running it through an ordered list of regular expressions
 * and then one decoding pass. Each pattern works on the output of the one before, so a rewrite has
 * to stay stable when a later pattern matches it again. The last pass handles bare Basic
 * credentials, which need a base64 decode that a pattern alone cannot do.
 */
#include "tovrin_app_platform/log_redactor.hpp"

#include <re2/re2.h>

#include <QByteArray>
#include <memory>
#include <string>
#include <vector>

namespace tovrin_app::LogRedactor {
namespace {

struct Replacement {
  std::unique_ptr<RE2> pattern;
  std::string rewrite;
};

RE2::Options caseInsensitive() {
  RE2::Options o;
  o.set_case_sensitive(false);
  return o;
}

const std::vector<Replacement>& replacements() {
  // Built on first use and kept on the heap without a delete, so the list stays usable while other
  // statics are destroyed at exit.
  static const auto* list = [] {
    auto* v = new std::vector<Replacement>();
    v->reserve(8);
    v->push_back(
        {std::make_unique<RE2>(R"re([A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,})re", caseInsensitive()), "[redacted-email]"});
    v->push_back({std::make_unique<RE2>(R"re((?i)bearer\s+[a-z0-9._~-]+)re"), "Bearer [redacted]"});
    // A quoted value after a secret's name: the unquoted rules below would stop at its first blank.
    v->push_back({std::make_unique<RE2>(R"re((?i)([a-z_]*(?:password|secret|token))\s*[:=]\s*(?:'[^']*'|"[^"]*"))re"),
                  "\\1=[redacted]"});
    // Stops at an ampersand so that the next query parameter survives: password=x&user=y becomes
    // password=[redacted]&user=y.
    v->push_back({std::make_unique<RE2>(R"re((?i)(password|secret|token)=[^\s&]+)re"), "\\1=[redacted]"});
    // Also accepts a colon and blanks around the separator. Text already masked as
    // access_token=[redacted] matches again and comes out unchanged.
    v->push_back({std::make_unique<RE2>(R"re((?i)(access_token|refresh_token|id_token)\s*[:=]\s*[^\s"'&]+)re"),
                  "\\1=[redacted]"});
    v->push_back({std::make_unique<RE2>(R"re((?i)"(?:access_token|refresh_token|id_token)"\s*:\s*"[^"]+")re"),
                  R"("token":"[redacted]")"});
    // JSON password and client secret members, escaped quotes included.
    v->push_back({std::make_unique<RE2>(R"re((?i)"(password|client_secret)"\s*:\s*"(?:[^"\\]|\\.)*")re"),
                  R"("\1":"[redacted]")"});
    // An Authorization header with Basic credentials: everything after the scheme.
    v->push_back(
        {std::make_unique<RE2>(R"re((?i)(authorization\s*[:=]\s*)basic\s+[^\s"'&,;]+)re"), "\\1Basic [redacted]"});
    return v;
  }();
  return *list;
}

// "Basic <base64 of user:password>" anywhere else: masked when the token decodes to a pair.
std::string maskBareBasic(const std::string& in) {
  static const RE2 basic(R"re((?i)\b(basic\s+)([a-z0-9+/]+={0,2}))re");
  std::string out;
  re2::StringPiece input(in);
  re2::StringPiece prefix, token;
  // Marks the end of the input copied so far; prefix and token point into the same buffer, which
  // makes the pointer arithmetic below valid.
  const char* copied = in.data();
  while (RE2::FindAndConsume(&input, basic, &prefix, &token)) {
    const QByteArray decoded = QByteArray::fromBase64(QByteArray(token.data(), static_cast<int>(token.size())),
                                                      QByteArray::AbortOnBase64DecodingErrors);
    const bool credentials = token.size() >= 4 && decoded.contains(':') && !decoded.startsWith(':');
    // A rejected token stays in the output because copied does not move, so a later append picks
    // it up. "Basic research" is kept this way, while "Basic dXNlcjpwYXNz" decodes to user:pass
    // and is masked.
    if (!credentials) continue;
    const char* start = prefix.data();
    out.append(copied, static_cast<std::size_t>(start - copied));
    out.append("Basic [redacted]");
    copied = token.data() + token.size();
  }
  out.append(copied, static_cast<std::size_t>(in.data() + in.size() - copied));
  return out;
}

}  // namespace

QString redact(const QString& text) {
  if (text.isEmpty()) return text;
  std::string s = text.toStdString();
  for (const Replacement& r : replacements()) RE2::GlobalReplace(&s, *r.pattern, r.rewrite);
  s = maskBareBasic(s);
  return QString::fromStdString(s);
}

}  // namespace tovrin_app::LogRedactor
