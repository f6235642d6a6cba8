#pragma once
// Folder clean-up: the older messages of a conversation whose newest message quotes every one
// of them add nothing and can go. A best-effort text containment test with the thresholds the
// user tunes in the clean-up settings. Pure: no store, no Qt objects; counts are in
// user-perceived characters, not bytes.

#include <QString>
#include <string_view>
#include <vector>

#include "tovrin_app/message.hpp"
#include "tovrin_app_platform/mail_cleanup.hpp"

namespace tovrin_app {

// Lower case, CR LF and CR to LF, line feeds and tabs to spaces, each pair of adjacent spaces
// to one in a single pass, trimmed.
QString normalizeForContainment(const QString& text);

// The older messages of every conversation of `messages` (grouped by conversationKey) whose
// newest message's text contains each older one's sample; never a conversation's newest
// message. Equal received times keep the list order (the earlier one counts as newer).
std::vector<Message> computeCleanUpCandidates(const std::vector<Message>& messages,
                                              const MailCleanupThresholds& thresholds);

}  // namespace tovrin_app
