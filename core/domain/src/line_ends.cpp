/*
 * Rewrites text so that each line break, whether CR, LF or CRLF, becomes CRLF.
 */
#include "tovrin_domain/line_ends.hpp"

namespace tovrin_domain {

std::string normalize_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      // Skips the LF of a pair; otherwise "\r\n" would become two breaks.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tovrin_domain
