/*
 * Builds the reader's snapshot of a message from its bodies and calendar blocks, in two steps that
 * the caller joins. The remote-content scan comes from the resolved HTML and the security
 * settings; build then takes its result as a plain value and reads no settings itself. The
 * fingerprint depends on the message alone, so snapshots made with another scan result, locale or
 * zone still carry the same one. Equality, in contrast, compares the whole content, banners
 * included.
 */
#include "tovrin_app_services/message_detail_presentation.hpp"

#include <tuple>

#include "tovrin_app_mail_reading/mime_parser.hpp"
#include "tovrin_app_security/security_settings.hpp"
#include "tovrin_app_security/trust_texts.hpp"

namespace tovrin_app {

namespace {

// Absent and empty text both count as 0.
std::size_t byteCount(const std::optional<std::string>& text) { return text ? text->size() : 0; }

}  // namespace

bool operator==(const MessageDetailPresentationSnapshot::MeetingCancellationBanner& a,
                const MessageDetailPresentationSnapshot::MeetingCancellationBanner& b) {
  return a.title == b.title && a.subtitle == b.subtitle && a.parsedEvent == b.parsedEvent;
}

bool operator==(const MessageDetailPresentationSnapshot::MeetingInviteBanner& a,
                const MessageDetailPresentationSnapshot::MeetingInviteBanner& b) {
  // The raw block counts too: invitations that parse to equal events still differ when their text
  // does.
  return a.title == b.title && a.subtitle == b.subtitle && a.rsvpEvent == b.rsvpEvent && a.rsvpIcs == b.rsvpIcs;
}

bool operator==(const MessageDetailPresentationSnapshot& a, const MessageDetailPresentationSnapshot& b) {
  // The optional banners compare through the two operators above: two absent ones are equal, an
  // absent and a present one are not.
  return a.fingerprint == b.fingerprint && a.resolvedBodyHtml == b.resolvedBodyHtml &&
         a.htmlReferencesPolicyBlockedRemoteHttp == b.htmlReferencesPolicyBlockedRemoteHttp &&
         a.serverSideRewriteHints == b.serverSideRewriteHints && a.cancellationBanner == b.cancellationBanner &&
         a.inviteBanner == b.inviteBanner;
}

RemoteContentPolicyScan RemoteContentPolicyScan::make(const Message& message,
                                                      const std::optional<std::string>& resolvedHtml,
                                                      const SecuritySettingsStore* settings) {
  const auto& store = settings ? *settings : SecuritySettingsStore::shared();
  // Absent HTML reaches the store as absent, not as an empty string.
  std::optional<QString> html;
  if (resolvedHtml) html = QString::fromStdString(*resolvedHtml);
  RemoteContentPolicyScan scan;
  scan.htmlReferencesPolicyBlockedRemoteHttp = store.htmlReferencesPolicyBlockedRemoteHttp(
      html, message.accountId, QString::fromStdString(message.from.email));
  return scan;
}

namespace MessageDetailPresentation {

// The storage key keeps messages with equal lengths apart. Snippet "Hi" and plain body "Hello"
// alone give "|snippet=2|html=0|plain=5|rfc=0|attachments=0" after the key.
std::string fingerprint(const Message& message) {
  std::string out = message.id.storageKey();
  out += "|snippet=" + std::to_string(byteCount(message.snippet));
  out += "|html=" + std::to_string(message.bodyHtml ? message.bodyHtml->size() : 0);
  out += "|plain=" + std::to_string(byteCount(message.bodyPlain));
  out += "|rfc=" + std::to_string(message.rawRFC822 ? message.rawRFC822->size() : 0);
  out += "|attachments=" + std::to_string(message.attachments.size());
  return out;
}

MessageDetailPresentationSnapshot build(const Message& message, const RemoteContentPolicyScan& scan,
                                        const QLocale& locale, const QTimeZone& zone) {
  MessageDetailPresentationSnapshot out;
  out.fingerprint = fingerprint(message);
  // Read once: both banners look at the same blocks.
  const auto payloads = MailCalendarExtractor::calendarPayloads(message);
  out.resolvedBodyHtml = mime::displayBodies(message).html;
  std::optional<QString> html;
  if (out.resolvedBodyHtml) html = QString::fromStdString(*out.resolvedBodyHtml);
  out.serverSideRewriteHints = MailDerivedTrustHints::serverSideRewriteHints(html, message);

  // The banner text is made before the event is moved into the banner, because it is read from
  // that event. This check and the next are independent, so a message holding both kinds of
  // calendar gets both banners.
  if (auto cancelled = MailCalendarExtractor::primaryCancellationMeetingEvent(message, payloads)) {
    auto content = MailCalendarExtractor::mailReaderMeetingCancellationBannerContent(*cancelled, locale, zone);
    out.cancellationBanner = MessageDetailPresentationSnapshot::MeetingCancellationBanner{
        std::move(content.title), std::move(content.subtitle), std::move(*cancelled)};
  }
  if (auto invitation = MailCalendarExtractor::primaryRSVPInvitation(payloads)) {
    auto content = MailCalendarExtractor::meetingInviteTitleAndSubtitle(invitation->event, locale, zone);
    out.inviteBanner = MessageDetailPresentationSnapshot::MeetingInviteBanner{
        std::move(content.title), std::move(content.subtitle), std::move(invitation->event), std::move(invitation->ics)};
  }
  // Copied, not checked: the scan has to come from this same message's HTML.
  out.htmlReferencesPolicyBlockedRemoteHttp = scan.htmlReferencesPolicyBlockedRemoteHttp;
  return out;
}

}  // namespace MessageDetailPresentation

}  // namespace tovrin_app
