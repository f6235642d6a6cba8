/*
 * Finds the older messages of a conversation whose text the newest one already quotes. Messages
 * are grouped by conversationKey, then the start of each older text is normalized like the newest
 * text and looked up in it. A conversation is taken whole or not at all: one older message that is
 * not contained keeps them all. The newest message is not returned as a candidate.
 */
#include "tovrin_app_mail/folder_cleanup.hpp"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <map>
#include <string>

#include "tovrin_app_mail/list_transforms.hpp"

namespace tovrin_app {

namespace {

QString text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Grapheme clusters, so an accent or an emoji sequence counts once.
qsizetype characterCount(const QString& s) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  qsizetype count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

QString characterPrefix(const QString& s, qsizetype characters) {
  if (characters <= 0) return {};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  qsizetype end = 0;
  for (qsizetype n = 0; n < characters; ++n) {
    const auto next = finder.toNextBoundary();
    if (next == -1) return s;
    end = next;
  }
  return s.left(end);
}

}  // namespace

QString normalizeForContainment(const QString& input) {
  QString s = input.toLower();
  // CRLF goes first; otherwise one line break would turn into two spaces.
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  s.replace(QLatin1Char('\n'), QLatin1Char(' '));
  s.replace(QLatin1Char('\t'), QLatin1Char(' '));
  // One left-to-right pass: three spaces become two, four become two.
  QString paired;
  paired.reserve(s.size());
  for (qsizetype i = 0; i < s.size(); ++i) {
    paired.append(s[i]);
    if (s[i] == QLatin1Char(' ') && i + 1 < s.size() && s[i + 1] == QLatin1Char(' ')) ++i;
  }
  return paired.trimmed();
}

std::vector<Message> computeCleanUpCandidates(const std::vector<Message>& messages,
                                              const MailCleanupThresholds& thresholds) {
  // The pointers refer into the caller's vector. The map orders the result by conversation key,
  // not by date.
  std::map<std::string, std::vector<const Message*>> groups;
  for (const auto& m : messages) groups[conversationKey(m)].push_back(&m);

  std::vector<Message> out;
  for (auto& [key, group] : groups) {
    if (group.size() < 2) continue;
    // Stable, so among equal times the message listed first counts as the newest.
    std::stable_sort(group.begin(), group.end(),
                     [](const Message* a, const Message* b) { return a->receivedAt > b->receivedAt; });
    const Message& newest = *group.front();
    // A plain body that is present but empty still counts as the text.
    const QString newestText =
        normalizeForContainment(newest.bodyPlain ? text(*newest.bodyPlain) : newest.snippet ? text(*newest.snippet) : QString());
    if (characterCount(newestText) < thresholds.minNewestChars) continue;
    bool allQuoted = true;
    for (std::size_t i = 1; i < group.size() && allQuoted; ++i) {
      const Message& older = *group[i];
      QString sample;
      // An older message is represented by its body, else its snippet, else its subject.
      if (older.bodyPlain)
        sample = characterPrefix(text(*older.bodyPlain), thresholds.olderBodyPrefix);
      else if (older.snippet)
        sample = characterPrefix(text(*older.snippet), thresholds.olderSnippetPrefix);
      else
        sample = text(older.subject);
      sample = normalizeForContainment(sample);
      // The length check matters because any text contains the empty string. The first failure
      // ends the loop through its condition.
      allQuoted = characterCount(sample) >= thresholds.minOlderTokenChars && newestText.contains(sample);
    }
    if (!allQuoted) continue;
    for (std::size_t i = 1; i < group.size(); ++i) out.push_back(*group[i]);
  }
  return out;
}

}  // namespace tovrin_app
