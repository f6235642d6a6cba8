#include "tovrin_app_adapters/providers.hpp"

#include <QTimeZone>

#include "json_support.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_adapters/calendar_bridge_event.hpp"
#include "tovrin_app_adapters/folder_rules.hpp"
#include "tovrin_app_adapters/store_codec.hpp"
#include "tovrin_app_platform/app_clock.hpp"

namespace tovrin_app {

namespace j = adapters_json;
namespace codec = CoreStoreCodec;
using j::Json;

std::string providerTypeText(ProviderType type) { return std::string(rawValue(type)); }
std::string sessionAccountIdText(const AccountID& id) { return id.rawValue.upperText(); }

namespace {

// "nextSyncToken"-style keys: text when present (empty text kept), absent for missing or null.
std::optional<SyncToken> optionalToken(const nlohmann::json& o, const char* key) {
  auto text = j::optionalString(o, key);
  if (!text) return std::nullopt;
  return SyncToken{*text};
}

template <class T>
std::vector<T> requiredRecords(const nlohmann::json& o, const char* key) {
  const auto& v = j::requiredKey(o, key);
  if (!v.is_array()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, key, "expected an array");
  return fromJsonArray<T>(j::text(v));
}

nlohmann::json answerObject(const std::string& answer) {
  codec::requireValue(answer);
  auto o = j::parseAnswer(answer);
  if (!o.is_object()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, std::string(), "expected an object");
  return o;
}

template <class Session>
std::shared_ptr<Session> openSession(const Account& account, std::shared_ptr<CoreAccountSecretsBridge> secrets) {
  return std::make_shared<Session>(sessionAccountIdText(account.id), providerTypeText(account.providerType),
                                   std::move(secrets));
}

}  // namespace

// ---- mail

CoreMailProvider::CoreMailProvider(const Account& account, std::shared_ptr<CoreAccountSecretsBridge> secrets)
    : CoreMailProvider(account.id, openSession<tovrin_bindings::CoreMailSession>(account, std::move(secrets))) {}

CoreMailProvider::CoreMailProvider(AccountID accountId,
                                   std::shared_ptr<tovrin_bindings::CoreMailSessionProtocol> session)
    : accountId_(accountId), session_(std::move(session)) {}

ProviderCapabilities CoreMailProvider::discoverCapabilities() {
  return codec::decode<ProviderCapabilities>(session_->invokeJson("discoverCapabilities", "{}"));
}

std::vector<Mailbox> CoreMailProvider::listMailboxes(const AccountID&) {
  return CoreFolderRulesOf::filled(codec::decodeArray<Mailbox>(session_->listMailboxesJson()));
}

MailboxSyncResult CoreMailProvider::syncMailbox(const MailboxID& mailboxId, const std::optional<SyncToken>& syncToken) {
  const auto mailboxJson = codec::encode(mailboxId);
  std::optional<std::string> token;
  if (syncToken) token = syncToken->rawValue;
  const auto o = answerObject(session_->syncMailboxJson(mailboxJson, token));
  MailboxSyncResult out;
  out.messages = requiredRecords<Message>(o, "messages");
  out.nextSyncToken = optionalToken(o, "next_sync_token");
  return out;
}

Message CoreMailProvider::fetchMessage(const MessageID& messageId) {
  const auto answer = session_->fetchMessageJson(codec::encode(messageId));
  codec::requireValue(answer.view());
  return messageFromJson(answer.view());
}

std::optional<StoredFetch> CoreMailProvider::fetchAndStoreMessage(const MessageID& messageId,
                                                                  const std::string& storePath) {
  const Json payload{{"messageId", j::record(messageId)}, {"storePath", storePath}};
  const std::string answer = session_->invokeJson("fetchAndStoreMessage", j::dump(payload));
  // {"stored":<bool>,"message":<message>} as the core writes it: the message is read in place
  // (not stored, it may hold a large source).
  static constexpr std::string_view kStored = R"({"stored":true,"message":)";
  static constexpr std::string_view kNotStored = R"({"stored":false,"message":)";
  std::string_view view(answer);
  StoredFetch out;
  out.stored = view.starts_with(kStored);
  if (!out.stored && !view.starts_with(kNotStored))
    throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, "stored", "expected {\"stored\", \"message\"}");
  view.remove_prefix(out.stored ? kStored.size() : kNotStored.size());
  if (!view.ends_with('}'))
    throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, "message", "the answer is cut short");
  view.remove_suffix(1);
  out.message = messageFromJson(view);
  return out;
}

bool CoreMailProvider::awaitOrClaimBodyFetch(const MessageID& messageId) {
  return session_->invokeJson("awaitOrClaimBodyFetch", codec::encode(messageId)) == "true";
}

void CoreMailProvider::releaseBodyFetch(const MessageID& messageId) {
  session_->invokeJson("releaseBodyFetch", codec::encode(messageId));
}

Message CoreMailProvider::sendMessage(const MessageDraft& draft) {
  return codec::decode<Message>(session_->sendMessageJson(codec::encode(draft)));
}

Message CoreMailProvider::saveDraft(const MessageDraft& draft) {
  return codec::decode<Message>(session_->invokeJson("saveDraft", codec::encode(draft)));
}

void CoreMailProvider::deleteDraft(const MessageID& messageId) {
  session_->invokeJson("deleteDraft", codec::encode(messageId));
}

void CoreMailProvider::moveMessage(const MessageID& messageId, const MailboxID& targetMailboxId) {
  const auto messageJson = codec::encode(messageId);
  const auto targetJson = codec::encode(targetMailboxId);
  session_->moveMessageJson(messageJson, targetJson);
}

void CoreMailProvider::updateFlags(const MessageID& messageId, const std::set<MessageFlag>& flags) {
  Json list = Json::array();
  for (auto flag : flags) list.push_back(std::string(rawValue(flag)));
  const auto flagsJson = j::dump(list);
  session_->updateFlagsJson(codec::encode(messageId), flagsJson);
}

void CoreMailProvider::deleteMessage(const MessageID& messageId) {
  session_->deleteMessageJson(codec::encode(messageId));
}

Mailbox CoreMailProvider::createMailbox(const std::string& displayName,
                                        const std::optional<MailboxID>& parentMailboxId) {
  Json p{{"displayName", displayName}};
  if (parentMailboxId) p["parentMailboxId"] = j::record(*parentMailboxId);
  return CoreFolderRulesOf::filled(codec::decode<Mailbox>(session_->invokeJson("createMailbox", j::dump(p))));
}

void CoreMailProvider::updateUserMetadata(const Message& message) {
  session_->invokeJson("updateUserMetadata", codec::encode(message));
}

void CoreMailProvider::reportPhishingOnServer(const Message& message, bool moveWhenReported) {
  Json p{{"providerMessageId", message.providerMessageId}, {"moveWhenReported", moveWhenReported}};
  session_->invokeJson("reportPhishing", j::dump(p));
}

std::optional<bool> CoreMailProvider::mailboxHoldsMessageId(const MailboxID& mailboxId,
                                                           const std::string& internetMessageId) {
  Json p{{"mailboxId", j::record(mailboxId)}, {"internetMessageId", internetMessageId}};
  std::string answer;
  try {
    answer = session_->invokeJson("mailboxHoldsMessageId", j::dump(p));
  } catch (const std::exception& e) {
    if (ProviderError::translated(e).errorCase() == ProviderError::Case::capabilityMismatch) return std::nullopt;
    throw;
  }
  const auto o = answerObject(answer);
  const auto* found = j::optionalKey(o, "found");
  if (!found || !found->is_boolean())
    throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, "found", "expected a Boolean");
  return found->get<bool>();
}

void CoreMailProvider::prepareListing(const MailboxID& mailboxId, bool asked) {
  session_->invokeJson(asked ? "prepareListingNow" : "prepareListing", codec::encode(mailboxId));
}

// ---- calendar

CoreCalendarProvider::CoreCalendarProvider(const Account& account, std::shared_ptr<CoreAccountSecretsBridge> secrets)
    : CoreCalendarProvider(account.id, openSession<tovrin_bindings::CoreCalendarSession>(account, std::move(secrets)),
                           account.providerType) {}

CoreCalendarProvider::CoreCalendarProvider(AccountID accountId,
                                           std::shared_ptr<tovrin_bindings::CoreCalendarSessionProtocol> session,
                                           ProviderType provider)
    : accountId_(accountId),
      session_(std::move(session)),
      allDayAsLocalMidnights_(provider == ProviderType::exchangeEws) {}

CalendarEvent CoreCalendarProvider::toServer(CalendarEvent event) const {
  if (!allDayAsLocalMidnights_ || !event.allDay) return event;
  const QTimeZone zone = AppClock::zone();
  event.start = localMidnightOfAllDay(event.start, zone);
  event.end = localMidnightOfAllDay(event.end, zone);
  return event;
}

CalendarEvent CoreCalendarProvider::fromServer(CalendarEvent event) const {
  if (!allDayAsLocalMidnights_ || !event.allDay) return event;
  const QTimeZone zone = AppClock::zone();
  event.start = allDayInstantFromLocal(event.start, zone);
  event.end = allDayInstantFromLocal(event.end, zone);
  return event;
}

std::vector<CalendarListEntry> CoreCalendarProvider::listCalendars(const AccountID&, const std::string& accountEmail) {
  return codec::decodeArray<CalendarListEntry>(
      session_->invokeJson("listCalendars", j::dump(Json{{"accountEmail", accountEmail}})));
}

CalendarSyncResult CoreCalendarProvider::syncCalendar(const std::string& calendarId,
                                                      const std::optional<SyncToken>& syncToken) {
  Json p{{"calendarId", calendarId}};
  if (syncToken) p["syncToken"] = syncToken->rawValue;
  const auto o = answerObject(session_->invokeJson("syncCalendar", j::dump(p)));
  CalendarSyncResult out;
  const auto& events = j::requiredKey(o, "events");
  for (const auto& e : CoreBridgeCalendarEvent::fromJsonArray(j::text(events)))
    out.events.push_back(fromServer(e.toDomain()));
  out.nextSyncToken = optionalToken(o, "nextSyncToken");
  if (const auto* removed = j::optionalKey(o, "removedProviderEventIds"))
    out.removedProviderEventIds = codec::decodeStringArray(j::text(*removed));
  return out;
}

CalendarEvent CoreCalendarProvider::createEvent(const CalendarEvent& event) {
  const auto answer = session_->invokeJson("createEvent", CoreBridgeCalendarEvent::fromDomain(toServer(event)).toJson());
  codec::requireValue(answer);
  return fromServer(CoreBridgeCalendarEvent::fromJson(answer).toDomain());
}

CalendarEvent CoreCalendarProvider::updateEvent(const CalendarEvent& event) {
  const auto answer = session_->invokeJson("updateEvent", CoreBridgeCalendarEvent::fromDomain(toServer(event)).toJson());
  codec::requireValue(answer);
  return fromServer(CoreBridgeCalendarEvent::fromJson(answer).toDomain());
}

void CoreCalendarProvider::deleteEvent(const CalendarEvent& event) {
  session_->invokeJson("deleteEvent", CoreBridgeCalendarEvent::fromDomain(toServer(event)).toJson());
}

std::vector<FreeBusyResult> CoreCalendarProvider::getFreeBusy(const std::vector<std::string>& attendees, Instant start,
                                                              Instant end) {
  Json p{{"attendees", attendees}, {"start", j::instant(start)}, {"end", j::instant(end)}};
  const auto answer = session_->invokeJson("getFreeBusy", j::dump(p));
  codec::requireValue(answer);
  const auto rows = j::parseAnswer(answer);
  if (!rows.is_array()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, std::string(), "expected an array");
  std::vector<FreeBusyResult> out;
  for (const auto& row : rows) {
    FreeBusyResult result;
    result.email = j::requiredString(row, "email");
    const auto& intervals = j::requiredKey(row, "busyIntervals");
    if (!intervals.is_array())
      throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, "busyIntervals", "expected an array");
    for (const auto& interval : intervals) {
      if (!interval.is_array())
        throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, "busyIntervals", "expected an array of texts");
      for (const auto& t : interval)
        if (!t.is_string())
          throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, "busyIntervals", "expected an array of texts");
      if (interval.size() != 2) continue;  // not a start and an end: dropped
      auto from = parseInstant(interval[0].get<std::string>());
      auto to = parseInstant(interval[1].get<std::string>());
      if (!from || !to) continue;
      result.timeSlots.push_back(FreeBusySlot{*from, *to, CalendarEventShowAs::busy});
    }
    result.availabilityUnknown = result.timeSlots.empty();
    out.push_back(std::move(result));
  }
  return out;
}

void CoreCalendarProvider::subscribeToSharedCalendar(const std::string& calendarIdOrOwnerEmail,
                                                     const std::string& accountEmail) {
  Json p{{"calendarIdOrOwnerEmail", calendarIdOrOwnerEmail}, {"accountEmail", accountEmail}};
  session_->invokeJson("subscribeToSharedCalendar", j::dump(p));
}

void CoreCalendarProvider::unsubscribeFromCalendar(const std::string& calendarId) {
  session_->invokeJson("unsubscribeFromCalendar", j::dump(Json{{"calendarId", calendarId}}));
}

void CoreCalendarProvider::respondToMeetingInvitation(const std::string&, const CalendarEvent& event,
                                                      MeetingInvitationReplyKind response,
                                                      const std::optional<std::string>& comment) {
  Json p{{"event", Json::parse(CoreBridgeCalendarEvent::fromDomain(toServer(event)).toJson())},
         {"response", std::string(rawValue(response))}};
  if (comment) p["comment"] = *comment;
  session_->invokeJson("respondToMeetingInvitation", j::dump(p));
}

void CoreCalendarProvider::declineInvitationProposingNewTime(const std::string&, const CalendarEvent& event,
                                                             Instant proposedStart, Instant proposedEnd,
                                                             const std::optional<std::string>& comment) {
  Json p{{"event", Json::parse(CoreBridgeCalendarEvent::fromDomain(toServer(event)).toJson())},
         {"proposedStart", j::instant(proposedStart)},
         {"proposedEnd", j::instant(proposedEnd)}};
  if (comment) p["comment"] = *comment;
  session_->invokeJson("declineInvitationProposingNewTime", j::dump(p));
}

// ---- contacts and directory

CoreContactProvider::CoreContactProvider(const Account& account, std::shared_ptr<CoreAccountSecretsBridge> secrets)
    : CoreContactProvider(account.id, openSession<tovrin_bindings::CoreContactSession>(account, std::move(secrets))) {}

CoreContactProvider::CoreContactProvider(AccountID accountId,
                                         std::shared_ptr<tovrin_bindings::CoreContactSessionProtocol> session)
    : accountId_(accountId), session_(std::move(session)) {}

ContactSyncResult CoreContactProvider::syncContacts(const AccountID&, const std::optional<SyncToken>& syncToken) {
  Json p = Json::object();
  if (syncToken) p["syncToken"] = syncToken->rawValue;
  const auto o = answerObject(session_->invokeJson("syncContacts", j::dump(p)));
  ContactSyncResult out;
  out.contacts = requiredRecords<Contact>(o, "contacts");
  out.nextSyncToken = optionalToken(o, "nextSyncToken");
  return out;
}

std::vector<Contact> CoreContactProvider::searchContacts(const AccountID&, const std::string& query) {
  return codec::decodeArray<Contact>(session_->invokeJson("searchContacts", j::dump(Json{{"query", query}})));
}

Contact CoreContactProvider::createContact(const Contact& draft) {
  Json p{{"displayName", draft.displayName}, {"emails", draft.emails}, {"phones", draft.phones}};
  if (draft.givenName) p["givenName"] = *draft.givenName;
  if (draft.familyName) p["familyName"] = *draft.familyName;
  if (draft.organization) p["organization"] = *draft.organization;
  return codec::decode<Contact>(session_->invokeJson("createContact", j::dump(p)));
}

CoreDirectoryProvider::CoreDirectoryProvider(const Account& account, std::shared_ptr<CoreAccountSecretsBridge> secrets)
    : CoreDirectoryProvider(account.id,
                            openSession<tovrin_bindings::CoreDirectorySession>(account, std::move(secrets))) {}

CoreDirectoryProvider::CoreDirectoryProvider(AccountID accountId,
                                             std::shared_ptr<tovrin_bindings::CoreDirectorySessionProtocol> session)
    : accountId_(accountId), session_(std::move(session)) {}

std::vector<Contact> CoreDirectoryProvider::searchDirectory(const std::string& query) {
  return codec::decodeArray<Contact>(session_->invokeJson("searchDirectory", j::dump(Json{{"query", query}})));
}

// ---- tasks

namespace {
std::shared_ptr<tovrin_bindings::CoreTaskSession> openTaskSession(const Account& account,
                                                                  std::shared_ptr<CoreAccountSecretsBridge> secrets) {
  if (account.providerType != ProviderType::microsoftGraph)
    throw ProviderError::capabilityMismatch(CoreTaskProvider::kNeedsGraph);
  return std::make_shared<tovrin_bindings::CoreTaskSession>(sessionAccountIdText(account.id), "microsoftGraph",
                                                            std::move(secrets));
}
}  // namespace

CoreTaskProvider::CoreTaskProvider(const Account& account, std::shared_ptr<CoreAccountSecretsBridge> secrets)
    : CoreTaskProvider(account.id, openTaskSession(account, std::move(secrets))) {}

CoreTaskProvider::CoreTaskProvider(AccountID accountId,
                                   std::shared_ptr<tovrin_bindings::CoreTaskSessionProtocol> session)
    : accountId_(accountId), session_(std::move(session)) {}

std::vector<std::string> CoreTaskProvider::listTaskLists(const AccountID& accountId) {
  if (accountId != accountId_) return {};
  return codec::decodeStringArray(session_->invokeJson("listTaskLists", "{}"));
}

TaskSyncResult CoreTaskProvider::syncTasks(const std::string& listId, const std::optional<SyncToken>& syncToken) {
  Json p{{"listId", listId}};
  if (syncToken) p["syncToken"] = syncToken->rawValue;
  const auto o = answerObject(session_->invokeJson("syncTasks", j::dump(p)));
  TaskSyncResult out;
  out.tasks = requiredRecords<ReminderTask>(o, "tasks");
  out.nextSyncToken = optionalToken(o, "nextSyncToken");
  return out;
}

ReminderTask CoreTaskProvider::createTask(const ReminderTask& task) {
  return codec::decode<ReminderTask>(session_->invokeJson("createTask", codec::encode(task)));
}

ReminderTask CoreTaskProvider::updateTask(const ReminderTask& task) {
  return codec::decode<ReminderTask>(session_->invokeJson("updateTask", codec::encode(task)));
}

void CoreTaskProvider::completeTask(const ReminderTask& task) {
  session_->invokeJson("completeTask", codec::encode(task));
}

void CoreTaskProvider::deleteTask(const ReminderTask& task) { session_->invokeJson("deleteTask", codec::encode(task)); }

// ---- mail rules

CoreMailRulesProvider::CoreMailRulesProvider(const Account& account, std::shared_ptr<CoreAccountSecretsBridge> secrets)
    : CoreMailRulesProvider(account.id, openSession<tovrin_bindings::CoreRulesSession>(account, std::move(secrets))) {}

CoreMailRulesProvider::CoreMailRulesProvider(AccountID accountId,
                                             std::shared_ptr<tovrin_bindings::CoreRulesSessionProtocol> session)
    : accountId_(accountId), session_(std::move(session)) {}

void CoreMailRulesProvider::requireOwnAccount(const AccountID& accountId) const {
  if (accountId != accountId_) throw ProviderError::capabilityMismatch(kAccountMismatch);
}

std::vector<MailServerRule> CoreMailRulesProvider::listRules(const AccountID& accountId) {
  if (accountId != accountId_) return {};
  return codec::decodeArray<MailServerRule>(session_->invokeJson("listRules", "{}"));
}

MailServerRule CoreMailRulesProvider::createRule(const AccountID& accountId, const MailServerRule& rule) {
  requireOwnAccount(accountId);
  return codec::decode<MailServerRule>(session_->invokeJson("createRule", codec::encode(rule)));
}

MailServerRule CoreMailRulesProvider::updateRule(const AccountID& accountId, const MailServerRule& rule) {
  requireOwnAccount(accountId);
  return codec::decode<MailServerRule>(session_->invokeJson("updateRule", codec::encode(rule)));
}

void CoreMailRulesProvider::deleteRule(const AccountID& accountId, const std::string& ruleId) {
  requireOwnAccount(accountId);  // a delete that did nothing must not look done
  session_->invokeJson("deleteRule", j::dump(Json{{"ruleId", ruleId}}));
}

void CoreMailRulesProvider::reorderRules(const AccountID& accountId, const std::vector<std::string>& orderedRuleIds) {
  requireOwnAccount(accountId);
  session_->invokeJson("reorderRules", j::dump(Json{{"orderedRuleIds", orderedRuleIds}}));
}

// ---- out of office

CoreOutOfOfficeProvider::CoreOutOfOfficeProvider(const Account& account,
                                                 std::shared_ptr<CoreAccountSecretsBridge> secrets)
    : CoreOutOfOfficeProvider(account.id,
                              openSession<tovrin_bindings::CoreOutOfOfficeSession>(account, std::move(secrets))) {}

CoreOutOfOfficeProvider::CoreOutOfOfficeProvider(
    AccountID accountId, std::shared_ptr<tovrin_bindings::CoreOutOfOfficeSessionProtocol> session)
    : accountId_(accountId), session_(std::move(session)) {}

OutOfOfficeSettings CoreOutOfOfficeProvider::fetchOutOfOffice() {
  return codec::decode<OutOfOfficeSettings>(session_->invokeJson("fetchOutOfOffice", "{}"));
}

void CoreOutOfOfficeProvider::applyOutOfOffice(const OutOfOfficeSettings& settings) {
  session_->invokeJson("applyOutOfOffice", codec::encode(settings));
}

// ---- meetings

CoreMeetingProvider::CoreMeetingProvider(const Account& account, Service service,
                                         std::shared_ptr<CoreAccountSecretsBridge> secrets)
    : session_(std::make_shared<tovrin_bindings::CoreMeetingSession>(
          sessionAccountIdText(account.id), service == Service::zoom ? "zoom" : "teams", std::move(secrets))) {}

CoreMeetingProvider::CoreMeetingProvider(std::shared_ptr<tovrin_bindings::CoreMeetingSessionProtocol> session)
    : session_(std::move(session)) {}

TeamsMeetingResponse::MeetingResponse CoreMeetingProvider::createTeamsMeeting(const std::string& subject,
                                                                              Instant start, Instant end) {
  Json p{{"subject", subject}, {"start", j::instant(start)}, {"end", j::instant(end)}};
  const auto o = answerObject(session_->invokeJson("createMeeting", j::dump(p)));
  return {j::requiredString(o, "id"), j::requiredString(o, "joinUrl"), j::requiredString(o, "subject")};
}

ZoomMeetingResponse::MeetingResponse CoreMeetingProvider::createZoomMeeting(const std::string& topic, Instant start,
                                                                            std::int64_t durationMinutes,
                                                                            const std::string& timezone,
                                                                            const std::optional<std::string>& agenda) {
  Json p{{"topic", topic},
         {"start", j::instant(start)},
         {"durationMinutes", std::max<std::int64_t>(durationMinutes, 1)},
         {"timezone", timezone}};
  if (agenda) p["agenda"] = *agenda;
  const auto o = answerObject(session_->invokeJson("createMeeting", j::dump(p)));
  return {j::requiredInteger(o, "id"), j::requiredString(o, "joinUrl"), j::optionalString(o, "password"),
          j::requiredString(o, "topic")};
}

void CoreMeetingProvider::updateZoomMeeting(std::int64_t meetingId, const std::optional<std::string>& topic,
                                            const std::optional<Instant>& start,
                                            const std::optional<std::int64_t>& durationMinutes,
                                            const std::optional<std::string>& timezone,
                                            const std::optional<std::string>& agenda) {
  Json p{{"meetingId", meetingId}};
  if (topic) p["topic"] = *topic;
  if (start) p["start"] = j::instant(*start);
  if (durationMinutes) p["durationMinutes"] = std::max<std::int64_t>(*durationMinutes, 1);
  if (timezone) p["timezone"] = *timezone;
  if (agenda) p["agenda"] = *agenda;
  session_->invokeJson("updateMeeting", j::dump(p));
}

void CoreMeetingProvider::deleteTeamsMeeting(const std::string& meetingId) {
  session_->invokeJson("deleteMeeting", j::dump(Json{{"meetingId", meetingId}}));
}

void CoreMeetingProvider::deleteZoomMeeting(std::int64_t meetingId) {
  session_->invokeJson("deleteMeeting", j::dump(Json{{"meetingId", meetingId}}));
}

}  // namespace tovrin_app
