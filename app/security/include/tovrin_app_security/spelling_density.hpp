#pragma once
// The spelling-density signal: when a message already shows a structural phishing signal, the
// share of misspelled longer words in its text (never its markup) against the threshold of the
// chosen sensitivity. The rule takes the word check as an argument; Hunspell supplies it.

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tovrin_app/message.hpp"
#include "tovrin_app_security/security_enums.hpp"

class Hunspell;

namespace tovrin_app {

namespace PhishingSpellingDensity {

inline constexpr const char* signalId = "content.spellingDensity";

// "content.spellingDensity.<ratio with two decimals>" when the signal fires.
std::optional<std::string> note(const QString& text, PhishingSpellingSensitivity sensitivity, bool hasStructuralSignal,
                                const std::function<bool(const QString&)>& isWordMisspelled);
// The visible text of an HTML document: text nodes only, no script, style or comments.
QString textOfHtml(const std::string& html);
// The text measured for a message: its plain body and the text of its HTML body, joined by a line feed.
QString measuredText(const Message& message);

}  // namespace PhishingSpellingDensity

// Hunspell over the system's en_US dictionary. One object per thread (Hunspell is not
// thread-safe); forThisThread() keeps one for the calling thread.
class HunspellChecker {
 public:
  HunspellChecker(const std::string& affPath, const std::string& dicPath);
  ~HunspellChecker();
  static HunspellChecker& forThisThread();
  bool isMisspelled(const QString& word);

 private:
  std::unique_ptr<Hunspell> hunspell_;
};

}  // namespace tovrin_app
