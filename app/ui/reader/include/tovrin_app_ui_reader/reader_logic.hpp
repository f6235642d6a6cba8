#pragma once
// The reader's view rules without a window: colour category labels, the header's address rows,
// which remote-content notice shows, the banner texts, the meeting banner's synced-event texts
// and time ranges. Pure functions; they never touch the store or the settings file.

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QUrl>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/calendar.hpp"
#include "tovrin_app/message.hpp"

namespace tovrin_app::reader {

// "Red" ... "Gray": the raw value with its first letter in upper case.
QString categoryMenuLabel(MessageColorCategory category);
QColor categorySwatch(MessageColorCategory category);

// "Name <address>" when the name is present and not empty (kept verbatim), else the address.
QString renderAddress(const MailAddress& address);


struct AddressRow {
  QString identity;  // the message's storage key plus "-from", "-to", ...
  QString label;     // "From", "To", "Cc", "Bcc", "Reply-To"
  QStringList addresses;
  // The collapsed line: every address (the view truncates it in the middle).
  QString combined() const { return addresses.join(QStringLiteral(", ")); }
  bool operator==(const AddressRow&) const = default;
};
// From always; To always (a row without addresses draws nothing); Cc, Bcc and Reply-To when
// they have addresses.
std::vector<AddressRow> headerAddressRows(const Message& message);

// The header's date: when the message was sent (else received), in the zone given, as a long
// date and a short time in the user's locale (no seconds).
QString headerDateText(const Message& message, const QTimeZone& zone);

// The plain body as rich text: escaped, trimmed, with http(s), www. and mailto addresses as
// links in the colour given (a colour name or #rrggbb); a text of blanks only is kept as it is
// (escaped), without links.
QString linkifiedHtml(const QString& text, const QString& linkColour = QStringLiteral("blue"));

// Whether a clicked address is one the phishing check flagged in the message (its links whose
// text and address disagree): compared as URLs, so letter case of the host and "." or ".."
// path segments do not hide it.
bool isFlaggedLink(const QUrl& clicked, const QStringList& flaggedHrefs);
// The address as rich text with every part escaped and its host (in its ASCII form, as the
// network sees it) in bold; user name and password before the host stay plain.
QString linkAddressHtml(const QUrl& url);

// Which remote-content notice the banner stack shows.
enum class RemoteNotice { none, remoteContent, domainTrustWarning };
struct RemoteNoticeInputs {
  bool htmlPresent = false;
  bool permissive = false;
  bool allowedOnce = false;
  bool blocked = false;             // the HTML references a host the policy blocks for the sender
  bool senderDomainTrusted = false; // the sender's registrable domain is on the trusted list
  bool senderTrusted = false;       // the address itself is trusted for full remote content
};
RemoteNotice remoteNotice(const RemoteNoticeInputs& in);

// The notices' explanation by mode (strict or another mode).
QString remoteContentExplanation(bool strict);
QString domainTrustExplanation(bool strict);
// The domain "Remember sender's domain" stores: the last "@" piece of the canonical address.
QString senderDomainToRemember(const QString& senderEmail);

// The key of a message's detail snapshot: a SHA-256 over its id, sender and every body field,
// so a body replaced by another of the same length never finds the old snapshot.
std::string presentationKey(const Message& message);

// The version of a meeting mail the calendar is synced for: its id and the sizes of its snippet,
// bodies and raw source (sizes only: never a pass over the bodies).
std::string linkedEventSyncKey(const Message& message);

// "Signals: a, b" with the ids sorted; empty for none.
QString phishingSignalsLine(std::vector<std::string> signalIds);

// The meeting banner around a synced event linked to the message.
enum class ViewerResponse { none, needsAction, unknown, accepted, tentative, declined };
struct BannerTexts {
  QString headline;
  QString detail;
  bool operator==(const BannerTexts&) const = default;
};
BannerTexts syncedLinkedEventAppearance(ViewerResponse viewer, bool messageProposesDifferentTime);
// Medium date (and short time) in the user's locale; all-day: "start → end" when the end is
// later; timed: "start – end time" (the end's date never shown).
QString formatEventTimeRange(const QDateTime& start, const QDateTime& end, bool allDay);

// ---- the availability peek of the meeting card

// The organizer's address is one of the viewer's (trimmed, letter case ignored).
bool viewerIsLikelyOrganizer(const CalendarEvent& event, const std::vector<std::string>& viewerKeys);
// The addresses the peek asks about: for an organizer, the organizer, the viewer's addresses
// (sorted) and then attendees until there are 10; otherwise the viewer's addresses alone
// (sorted). Trimmed, each with an "@", no two equal ignoring case (the first form kept).
std::vector<std::string> peekAttendeeEmails(const CalendarEvent& event, const std::vector<std::string>& viewerKeys);
// The span the peek loads: the whole calendar day (in the zone) of the meeting's start.
std::pair<Instant, Instant> peekDayWindow(Instant meetingStart, Instant meetingEnd, const QTimeZone& zone);
// "Availability around this time" for more than one address, else "Your availability for this slot".
QString peekCaption(std::size_t addressCount);

}  // namespace tovrin_app::reader
