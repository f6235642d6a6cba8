#pragma once

// The words of an HTML body, read without a parser: for the full-text index and for preview
// lines. Never decides what is safe to show; the reader's own sanitiser does that.

#include <string>
#include <string_view>

namespace tovrin_domain {

enum class HtmlReading {
  // For the full-text index: each tag and comment a space, the text as it stands. A reference to
  // a name not known here (&unknown;) is a space and one to no character (&#0;) U+FFFD, never
  // words. The index keeps no copy of its text and reads a message's words again to take them
  // out, so what this reading gives for a body must not change.
  index,
  // For a preview line: also without what head, title and template elements hold; tags within a
  // line of text (a, b, span...) and comments end no word; each run of white space one space,
  // trimmed; references not decoded kept as written; about the first 2 KB of text only.
  preview,
};

// The text of an HTML body as a reader sees it: tags, comments and what script and style
// elements hold left out; character references decoded (&amp; &lt; &gt; &quot; &apos;, Latin-1's
// names and numeric ones).
std::string html_text(std::string_view html, HtmlReading reading);

}  // namespace tovrin_domain
