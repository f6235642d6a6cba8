/*
 * Small text helpers for writing and reading XML without a parser: escaping for values that go
 * into a document, and regular expressions that pull values out of one. Extracted text is returned
 * as it stands, with entities still escaped.
 */
#include "tovrin_app_exchange/xml_scan.hpp"

#include <re2/re2.h>

namespace tovrin_app::EwsXmlScan {

namespace {

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Skips what was just inserted; otherwise the "&" in "&amp;" would match again without end.
    // from must not be empty.
    pos += to.size();
  }
  return text;
}

}  // namespace

std::string escapeElement(std::string_view text) {
  // Ampersands go first, so "<" becomes "&lt;" and not "&amp;lt;".
  std::string out = replaceAll(std::string(text), "&", "&amp;");
  out = replaceAll(std::move(out), "<", "&lt;");
  return replaceAll(std::move(out), ">", "&gt;");
}

std::string escapeXML(std::string_view text) {
  std::string out = replaceAll(escapeElement(text), "\"", "&quot;");
  return replaceAll(std::move(out), "'", "&apos;");
}

std::vector<std::string> allTagInner(std::string_view xml, std::string_view tag) {
  std::vector<std::string> out;
  const std::string pattern =
      "<(?:t:|m:)?" + std::string(tag) + "[^>]*>([\\s\\S]*?)</(?:t:|m:)?" + std::string(tag) + ">";
  // The tag becomes part of the pattern, so it must hold no regex characters. The lazy group ends
  // at the first closing tag.
  RE2 re(pattern, RE2::Quiet);
  if (!re.ok()) return out;
  re2::StringPiece input(xml.data(), xml.size());
  re2::StringPiece capture;
  while (RE2::FindAndConsume(&input, re, &capture)) {
    if (capture.data() != nullptr) out.emplace_back(capture.data(), capture.size());
  }
  return out;
}

std::optional<std::string> firstCapture(std::string_view xml, std::string_view pattern) {
  RE2::Options options;
  options.set_dot_nl(true);
  options.set_log_errors(false);
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), options);
  // The pattern needs a group of its own, as only the first group is returned.
  if (!re.ok() || re.NumberOfCapturingGroups() < 1) return std::nullopt;
  re2::StringPiece capture;
  if (!RE2::PartialMatch(re2::StringPiece(xml.data(), xml.size()), re, &capture) || capture.data() == nullptr)
    return std::nullopt;
  return std::string(capture.data(), capture.size());
}

std::optional<std::string> attribute(std::string_view xml, std::string_view name) {
  // Needs at least one character, so an empty attribute counts as absent.
  return firstCapture(xml, std::string(name) + "=\"([^\"]+)\"");
}

}  // namespace tovrin_app::EwsXmlScan
