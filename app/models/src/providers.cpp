/*
 * Supplies the fallback behaviour of the mail and calendar provider interfaces and the JSON form
 * of the records those interfaces exchange. Most fallbacks throw a capability mismatch, so a
 * provider that leaves one in place reports the gap to its caller; deleting a draft and looking up
 * free/busy times behave differently. In the JSON half, encoders and decoders come in pairs that
 * must agree on key names and on which keys may be left out. The authorisation state stands apart,
 * since it converts straight to and from text.
 */
#include "tovrin_app/providers.hpp"

#include "record_coders.hpp"
#include "tovrin_app/provider_error.hpp"

namespace tovrin_app {

using namespace json_io;

// ---- protocol defaults ----

Message MailProvider::saveDraft(const MessageDraft&) {
  // Throwing, rather than returning some empty message, lets a caller tell an unsupported
  // operation from a draft that was saved.
  throw ProviderError::capabilityMismatch("Server drafts not supported for this mail provider");
}
void MailProvider::sendServerDraft(const MessageID&) {
  throw ProviderError::capabilityMismatch("Server drafts not supported for this mail provider");
}
// A draft is removed as an ordinary message with the same id, so whatever deleteMessage does or
// throws applies to drafts too.
void MailProvider::deleteDraft(const MessageID& messageId) { deleteMessage(messageId); }
void MailProvider::updateUserMetadata(const Message&) {
  throw ProviderError::capabilityMismatch("Message metadata sync not supported for this mail provider");
}

// Ignores its arguments and returns no results instead of throwing. A caller therefore can't read
// an empty vector as "everyone is free"; it can also mean that no lookup took place.
std::vector<FreeBusyResult> CalendarProvider::getFreeBusy(const std::vector<std::string>&, Instant, Instant) {
  return {};
}
void CalendarProvider::subscribeToSharedCalendar(const std::string&, const std::string&) {
  throw ProviderError::capabilityMismatch("Subscribe to shared calendar is not supported for this provider");
}
void CalendarProvider::unsubscribeFromCalendar(const std::string&) {
  throw ProviderError::capabilityMismatch("Remove calendar subscription is not supported for this provider");
}
void CalendarProvider::respondToMeetingInvitation(const std::string&, const CalendarEvent&, MeetingInvitationReplyKind,
                                                  const std::optional<std::string>&) {
  throw ProviderError::capabilityMismatch(kNoMeetingResponses);
}
void CalendarProvider::declineInvitationProposingNewTime(const std::string&, const CalendarEvent&, Instant, Instant,
                                                         const std::optional<std::string>&) {
  throw ProviderError::capabilityMismatch(kNoProposedNewTime);
}

// ---- JSON ----

void encodeRecord(Json& o, const SyncToken& t) { o = t.rawValue; }
// The token is stored as a bare value, not as an object with a rawValue key, so the path is passed
// on unchanged.
void decodeRecord(const Json& j, SyncToken& t, const std::string& path) { decode(j, t.rawValue, path); }

namespace {
// Entries pair by position with the field pointers in eachCapability. Swapping two names here
// alone would store one flag under another's key, with no error.
constexpr const char* kCapabilityKeys[] = {
    "supportsThreading",          "supportsServerSearch",    "supportsPush",
    "supportsServerDrafts",       "supportsCalendar",        "supportsTasks",
    "supportsContacts",           "supportsDirectory",       "supportsServerImportance",
    "supportsServerFollowUpDate", "supportsServerCategories"};

// Walks names and fields in step so that encoding and decoding share one list. For example, k = 2
// hands "supportsPush" and c.supportsPush to the callback. The pointers are plain bool*, so Caps
// can't be const.
template <class Caps, class F>
void eachCapability(Caps& c, F&& f) {
  bool* fields[] = {&c.supportsThreading,          &c.supportsServerSearch,    &c.supportsPush,
                    &c.supportsServerDrafts,       &c.supportsCalendar,        &c.supportsTasks,
                    &c.supportsContacts,           &c.supportsDirectory,       &c.supportsServerImportance,
                    &c.supportsServerFollowUpDate, &c.supportsServerCategories};
  // The bound is the length of both arrays. A new capability needs a key, a pointer at the same
  // index and a higher bound here, or it is skipped.
  for (std::size_t k = 0; k < 11; ++k) f(kCapabilityKeys[k], *fields[k]);
}
}  // namespace

void encodeRecord(Json& o, const ProviderCapabilities& c) {
  // eachCapability needs mutable fields, so the const record is copied first; the callback itself
  // changes nothing.
  ProviderCapabilities copy = c;
  eachCapability(copy, [&](const char* key, bool& v) { o[key] = v; });
}

void decodeRecord(const Json& j, ProviderCapabilities& c, const std::string& path) {
  Obj o(j, path);
  eachCapability(c, [&](const char* key, bool& v) { o.req(key, v); });
}

// Writes an object whose one key is the state's raw value and whose value is an empty object.
std::string encodeProviderAuthState(ProviderAuthState s) {
  Json o;
  // The explicit empty object matters: a default Json is null, which decodeProviderAuthState
  // rejects.
  o[std::string(rawValue(s))] = Json::object();
  return dump(o);
}

ProviderAuthState decodeProviderAuthState(std::string_view text) {
  const Json j = parse(text);
  if (!j.is_object()) mismatch(std::string(), "an object", j);
  std::optional<ProviderAuthState> found;
  std::size_t count = 0;
  // Tests the known states against the object instead of walking its keys, so unknown keys don't
  // count. One known state beside an unknown key is accepted; an empty object (count 0) or two
  // known states (count 2) is rejected.
  for (auto s : allCases<ProviderAuthState>()) {
    if (j.contains(std::string(rawValue(s)))) {
      found = s;
      ++count;
    }
  }
  if (count != 1) fail(Kind::typeMismatch, std::string(), "Invalid number of keys found, expected one.");
  // Dereferencing found relies on the count check above: a count of one means it was set exactly
  // once.
  const Json& v = j.at(std::string(rawValue(*found)));
  if (!v.is_object()) mismatch(std::string(rawValue(*found)), "an object", v);
  return *found;
}

void encodeRecord(Json& o, const MessageDraft& d) {
  o["accountId"] = encode(d.accountId);
  o["fromEmail"] = d.fromEmail;
  putOpt(o, "fromDisplayName", d.fromDisplayName);
  o["to"] = encode(d.to);
  o["cc"] = encode(d.cc);
  o["bcc"] = encode(d.bcc);
  o["subject"] = d.subject;
  putOpt(o, "bodyPlain", d.bodyPlain);
  putOpt(o, "bodyHtml", d.bodyHtml);
  o["attachments"] = encode(d.attachments);
  putOpt(o, "calendarInviteIcs", d.calendarInviteIcs);
  putOpt(o, "serverDraftMessageId", d.serverDraftMessageId);
  putOpt(o, "internetMessageId", d.internetMessageId);
  putOpt(o, "inReplyTo", d.inReplyTo);
  // An empty list is left out altogether, and the decoder turns the missing key back into an empty
  // list.
  if (!d.references.empty()) o["references"] = d.references;
}

void decodeRecord(const Json& j, MessageDraft& d, const std::string& path) {
  Obj o(j, path);
  o.req("accountId", d.accountId);
  o.req("fromEmail", d.fromEmail);
  o.opt("fromDisplayName", d.fromDisplayName);
  o.req("to", d.to);
  o.req("cc", d.cc);
  o.req("bcc", d.bcc);
  o.req("subject", d.subject);
  o.opt("bodyPlain", d.bodyPlain);
  o.opt("bodyHtml", d.bodyHtml);
  o.req("attachments", d.attachments);
  o.opt("calendarInviteIcs", d.calendarInviteIcs);
  o.opt("serverDraftMessageId", d.serverDraftMessageId);
  o.opt("internetMessageId", d.internetMessageId);
  o.opt("inReplyTo", d.inReplyTo);
  // Unlike the recipient lists, this key may be missing, which matches the encoder leaving it out
  // when empty.
  o.orDefault("references", d.references, std::vector<std::string>());
}

void encodeRecord(Json& o, const CalendarListEntry& e) {
  o["id"] = e.id;
  o["displayName"] = e.displayName;
  putOpt(o, "ownerName", e.ownerName);
  putOpt(o, "ownerEmail", e.ownerEmail);
  o["canEdit"] = e.canEdit;
  o["isPrimary"] = e.isPrimary;
  o["kind"] = encode(e.kind);
}

// Only the two owner fields may be absent; the rest are read as required, as the encoder writes
// them unconditionally.
void decodeRecord(const Json& j, CalendarListEntry& e, const std::string& path) {
  Obj o(j, path);
  o.req("id", e.id);
  o.req("displayName", e.displayName);
  o.opt("ownerName", e.ownerName);
  o.opt("ownerEmail", e.ownerEmail);
  o.req("canEdit", e.canEdit);
  o.req("isPrimary", e.isPrimary);
  o.req("kind", e.kind);
}

TOVRIN_APP_JSON_CODERS(SyncToken)
TOVRIN_APP_JSON_CODERS(ProviderCapabilities)
TOVRIN_APP_JSON_CODERS(MessageDraft)
TOVRIN_APP_JSON_CODERS(CalendarListEntry)

// Identities on their own (store payloads carry them bare).
#define TOVRIN_APP_ID_CODER(T)                                                            \
  void encodeRecord(Json& o, const T& v) { o = encode(v); }                               \
  void decodeRecord(const Json& j, T& v, const std::string& path) { decode(j, v, path); } \
  TOVRIN_APP_JSON_CODERS(T)

TOVRIN_APP_ID_CODER(AccountID)
TOVRIN_APP_ID_CODER(MailboxID)
TOVRIN_APP_ID_CODER(MessageID)
TOVRIN_APP_ID_CODER(ContactID)
TOVRIN_APP_ID_CODER(CalendarEventID)
TOVRIN_APP_ID_CODER(ReminderTaskID)

}  // namespace tovrin_app
