#pragma once
// What the reader shows beside a message's header, worked out in one go off the GUI thread: the
// HTML to display, whether it points at remote content the privacy policy blocks, the hints about
// link-rewriting gateways and the meeting invitation and cancellation banners. A snapshot carries
// a fingerprint of the message it came from, so a cached one is recognised as stale once the
// message's bodies change. Pure values; the only shared state read is the security settings, and
// only by RemoteContentPolicyScan::make on the GUI thread.

#include <optional>
#include <string>

#include <QLocale>
#include <QStringList>
#include <QTimeZone>

#include "tovrin_app/message.hpp"
#include "tovrin_app_calendar/calendar_mail.hpp"
#include "tovrin_app_platform/app_clock.hpp"

namespace tovrin_app {

class SecuritySettingsStore;

struct RemoteContentPolicyScan {
  // The HTML references at least one http, https or protocol-relative resource the policy blocks.
  bool htmlReferencesPolicyBlockedRemoteHttp = false;

  // GUI thread: reads the settings store (nothing: the process's shared one).
  static RemoteContentPolicyScan make(const Message& message, const std::optional<std::string>& resolvedHtml,
                                      const SecuritySettingsStore* settings = nullptr);
  friend bool operator==(const RemoteContentPolicyScan&, const RemoteContentPolicyScan&) = default;
};

struct MessageDetailPresentationSnapshot {
  struct MeetingCancellationBanner {
    std::string title;
    std::optional<std::string> subtitle;
    ParsedMeeting parsedEvent;
  };
  struct MeetingInviteBanner {
    std::string title;
    std::optional<std::string> subtitle;
    ParsedMeeting rsvpEvent;
    // The block it was read from: a reply names the occurrences it holds.
    std::string rsvpIcs;
  };

  std::string fingerprint;
  std::optional<std::string> resolvedBodyHtml;
  bool htmlReferencesPolicyBlockedRemoteHttp = false;
  QStringList serverSideRewriteHints;
  std::optional<MeetingCancellationBanner> cancellationBanner;
  std::optional<MeetingInviteBanner> inviteBanner;
};

bool operator==(const MessageDetailPresentationSnapshot::MeetingCancellationBanner& a,
                const MessageDetailPresentationSnapshot::MeetingCancellationBanner& b);
bool operator==(const MessageDetailPresentationSnapshot::MeetingInviteBanner& a,
                const MessageDetailPresentationSnapshot::MeetingInviteBanner& b);
bool operator==(const MessageDetailPresentationSnapshot& a, const MessageDetailPresentationSnapshot& b);

namespace MessageDetailPresentation {

// Storage key, then "|snippet=", "|html=", "|plain=" (UTF-8 byte counts), "|rfc=" (raw bytes) and
// "|attachments=" (count). Lengths only: cheap enough to compare on every paint.
std::string fingerprint(const Message& message);

// Any thread. Banner dates in the given locale and zone.
MessageDetailPresentationSnapshot build(const Message& message, const RemoteContentPolicyScan& scan,
                                        const QLocale& locale = QLocale(),
                                        const QTimeZone& zone = AppClock::zone());

}  // namespace MessageDetailPresentation

}  // namespace tovrin_app
