#pragma once
// Message HTML turned into the documents the web views load: the reader document (the body in a
// small shell, or a full document with our sandbox style block added to its head) and the
// compose editor's document. Also the HTML the reader shows for a message and the closer repair
// of stored HTML. Pure functions; callable from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_app/message.hpp"

namespace tovrin_app::html {

inline constexpr std::string_view kRootElementId = "tovrinmail-root";
inline constexpr std::string_view kSandboxStyleId = "tovrinmail-reader-sandbox";

// Whether a reader document lets data: URLs load, and up to which decoded size each. The web
// engine loads data: URLs without asking the request guard, so the document itself says so.
struct InlineDataRule {
  bool allowed = false;
  std::int64_t maxDecodedBytes = 2097152;
  bool operator==(const InlineDataRule&) const = default;
};

// The message HTML without the elements that would load or connect beyond what the reader
// allows: every <base> (relative addresses stay relative to our own document) and every <link>
// whose rel names a resource hint (prefetch, preload, modulepreload, preconnect, dns-prefetch,
// prerender). Every occurrence of such a tag is found, also inside comments and text (taking
// out too much there is harmless); everything else stays byte for byte.
std::string withoutBaseAndResourceHints(std::string_view html);

std::string makeReaderWebDocument(std::string_view html, bool fitToPane, InlineDataRule data = {});
// The content-security rule every reader document carries: any source but data: unless allowed
// (network loads are then decided by the request guard), never media, and no <base> address.
std::string readerContentSecurityPolicyMeta(InlineDataRule data);
std::string wrappedHTML(std::string_view fragment, bool fitToPane, bool contentEditable = true,
                        bool injectReaderContentSecurityPolicy = false);
// The style rules that fit an edited body to the pane (wide tables and images shrink to it).
std::string editorFitStyleRules();
// The stored HTML trimmed and repaired when it is not blank, else the resolved display HTML.
std::optional<std::string> readerSourceHTML(const Message& message);
std::string htmlFragmentForEmbedding(std::string_view source);
std::string readerSandboxStyleBlock(bool fitToPane);

// Stored-HTML repairs (entity decoding lives with the record: maybeRepairStoredHTML).
bool hasMisencodedTagClosers(std::string_view html) noexcept;
std::string repairMisencodedTagClosers(std::string_view html);

std::string extractHeadStyleBlocks(std::string_view html);
std::string extractHeadStylesheetLinks(std::string_view html);
std::optional<std::string> extractHTMLBodyInnerHTML(std::string_view html);

// Case-insensitive (ASCII) search; npos when absent.
std::size_t findIgnoringCase(std::string_view haystack, std::string_view needle, std::size_t from = 0) noexcept;

}  // namespace tovrin_app::html
