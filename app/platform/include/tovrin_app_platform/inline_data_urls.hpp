#pragma once
// Inline data: URLs in received HTML: an upper bound of what one decodes to, and the HTML with
// those above a size bound taken out. The web engine loads data: URLs without asking the request
// guard, so a size bound can only be kept by the document itself. Pure functions; any thread.

#include <QtGlobal>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin_app {

// For a URL written "data:<header>,<payload>" (scheme in any case): base64 payloads count three
// bytes for every four characters other than white space; others count their percent-decoded
// bytes. Nothing for another scheme or a URL without a comma.
std::optional<qint64> dataURLDecodedUpperBound(std::string_view url);

// The HTML with every data: URL that may decode to more than `maxDecodedBytes` bytes taken out:
// attributes that load a URL (src, href, srcset, background, poster, data, ...) go whole, and
// url(...) or quoted URLs inside style attributes and style elements are emptied. Everything
// else stays byte for byte. Parsed as a browser would (libgumbo), never matched as text. CSS
// escapes are not decoded, so a URL spelled with them is not seen. HTML no longer than the bound
// comes back as it is (nothing in it can decode to more). Nothing when the HTML nests
// deeper, or has more start tags, than can be parsed in bounded time (the parser's work grows
// with the depth of its open elements at each tag): then no data: URL can be vouched for.
inline constexpr qsizetype kMaxCheckedStartTags = 250000;
inline constexpr qsizetype kMaxCheckedNesting = 512;
std::optional<std::string> withoutOversizedDataURLs(std::string_view html, qint64 maxDecodedBytes);

}  // namespace tovrin_app
