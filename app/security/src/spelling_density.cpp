/*
 * Measures what share of a message's longer words a spelling callback rejects, and turns a high
 * share into a signal id. Message bodies are first flattened to plain text, HTML by walking a
 * Gumbo tree; the density check then splits text into words and compares the misspelled share with
 * a threshold. A Hunspell wrapper kept per thread offers a word test that can serve as the
 * callback.
 */
#include "tovrin_app_security/spelling_density.hpp"

#include <gumbo.h>
#include <hunspell.hxx>

#include <QStringList>
#include <QTextBoundaryFinder>
#include <cstdio>

namespace tovrin_app {

namespace PhishingSpellingDensity {

namespace {

// A letter with a combining accent counts once here, where QString::size() would count 2.
int graphemeCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int n = 0;
  while (finder.toNextBoundary() > 0) ++n;
  return n;
}

void collectText(const GumboNode* node, std::string& out, int depth) {
  if (depth > 200) return;  // hostile nesting: the rest of the tree is not measured
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA) {
    // The space keeps text of neighbouring nodes apart. It also splits a word that is only partly
    // bold into two pieces.
    out.append(node->v.text.text);
    out.push_back(' ');
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) return;
  if (node->type == GUMBO_NODE_ELEMENT) {
    const GumboTag tag = node->v.element.tag;
    if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEMPLATE || tag == GUMBO_TAG_NOSCRIPT)
      return;
  }
  const GumboVector& children =
      node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
  for (unsigned int i = 0; i < children.length; ++i)
    collectText(static_cast<const GumboNode*>(children.data[i]), out, depth + 1);
}

}  // namespace

std::optional<std::string> note(const QString& text, PhishingSpellingSensitivity sensitivity, bool hasStructuralSignal,
                                const std::function<bool(const QString&)>& isWordMisspelled) {
  if (!hasStructuralSignal) return std::nullopt;
  const QString trimmed = text.trimmed();
  if (graphemeCount(trimmed) < 40) return std::nullopt;
  std::vector<QString> words;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, trimmed);
  qsizetype start = 0;
  while (finder.toNextBoundary() >= 0) {
    const qsizetype end = finder.position();
    const QString word = trimmed.mid(start, end - start);
    start = end;
    bool wordLike = false;
    for (QChar c : word)
      if (c.isLetterOrNumber()) wordLike = true;
    // Boundaries also delimit spaces and punctuation, which the letter-or-number test drops. Only
    // pieces of four or more graphemes count, repeats included.
    if (wordLike && graphemeCount(word) > 3) words.push_back(word);
    if (end >= trimmed.size()) break;
  }
  if (words.size() < 8) return std::nullopt;
  std::size_t misspelled = 0;
  for (const QString& w : words)
    if (isWordMisspelled(w)) ++misspelled;
  // At least 8 words remain here, so the divisor is never zero. With 3 misspelled of 12 the ratio
  // is 0.25, and if the threshold is no higher the result ends in ".0.25".
  const double ratio = static_cast<double>(misspelled) / static_cast<double>(words.size());
  if (ratio < spellingThreshold(sensitivity)) return std::nullopt;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", ratio);  // the C locale: a point, never a comma
  return std::string(signalId) + "." + buffer;
}

QString textOfHtml(const std::string& html) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::string text;
  collectText(output->document, text, 0);
  // The nodes own their strings, so the tree may go only after the text has been copied out.
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return QString::fromStdString(text);
}

// Wording present in both bodies is measured twice: 4 long words in each reach the minimum of 8.
QString measuredText(const Message& message) {
  QStringList parts;
  if (message.bodyPlain) parts << QString::fromStdString(*message.bodyPlain);
  if (message.bodyHtml) parts << textOfHtml(message.bodyHtml->str());
  return parts.join(QLatin1Char('\n'));
}

}  // namespace PhishingSpellingDensity

HunspellChecker::HunspellChecker(const std::string& affPath, const std::string& dicPath)
    : hunspell_(std::make_unique<Hunspell>(affPath.c_str(), dicPath.c_str())) {}

HunspellChecker::~HunspellChecker() = default;

HunspellChecker& HunspellChecker::forThisThread() {
  // Built on a thread's first call and destroyed when that thread ends, so the reference must not
  // outlive it.
  thread_local HunspellChecker checker("/usr/share/hunspell/en_US.aff", "/usr/share/hunspell/en_US.dic");
  return checker;
}

bool HunspellChecker::isMisspelled(const QString& word) {
  if (word.isEmpty()) return false;
  return !hunspell_->spell(word.toStdString());
}

}  // namespace tovrin_app
