#pragma once
// Escaping for text written into Exchange SOAP requests, and the small scanners that pull
// element contents and attributes out of answers and streamed notifications. Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin_app::EwsXmlScan {

// & < > escaped, in that order; quotes left alone (element content, double-quoted Id values).
std::string escapeElement(std::string_view text);
// escapeElement, then " and '.
std::string escapeXML(std::string_view text);
// The contents of every element with this local name (optionally t: or m: prefixed), in order.
std::vector<std::string> allTagInner(std::string_view xml, std::string_view tag);
// Capture group 1 of the first match; "." also matches line breaks.
std::optional<std::string> firstCapture(std::string_view xml, std::string_view pattern);
// The first non-empty double-quoted value of name="...".
std::optional<std::string> attribute(std::string_view xml, std::string_view name);

}  // namespace tovrin_app::EwsXmlScan
