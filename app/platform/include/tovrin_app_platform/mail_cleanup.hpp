#pragma once
// How strictly the clean-up command matches older messages of a conversation, and the four
// thresholds in force. Read afresh from the shared settings on every use.

#include <QString>
#include <optional>
#include <vector>

namespace tovrin_app {

struct MailCleanupThresholds {
  int minNewestChars;
  int minOlderTokenChars;
  int olderBodyPrefix;
  int olderSnippetPrefix;
  bool operator==(const MailCleanupThresholds&) const = default;
};

namespace MailCleanupUserSettings {

enum class Strictness { conservative, balanced, aggressive, custom };

const std::vector<Strictness>& allStrictness();
QString rawValue(Strictness s);
std::optional<Strictness> strictnessFromRaw(const QString& raw);
QString menuLabel(Strictness s);
QString help(Strictness s);

Strictness strictness();
void setStrictness(Strictness s);  // choosing custom seeds any custom value not yet stored

int customMinNewestChars();
int customMinOlderTokenChars();
int customOlderBodyPrefix();
int customOlderSnippetPrefix();
void setCustomMinNewestChars(int v);
void setCustomMinOlderTokenChars(int v);
void setCustomOlderBodyPrefix(int v);
void setCustomOlderSnippetPrefix(int v);

MailCleanupThresholds currentThresholds();

}  // namespace MailCleanupUserSettings

}  // namespace tovrin_app
