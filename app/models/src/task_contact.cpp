/*
 * Builds, hashes and JSON-codes reminder tasks and contacts. Both constructors derive a missing id
 * from the account and the provider's own identifiers, so the same inputs give the same identity.
 * The task decoder repeats that derivation when the data has no id, whereas the contact decoder
 * requires one. The hash functions run their fields through the mix overloads, which choose the
 * treatment by type.
 */
#include "tovrin_app/task_contact.hpp"

#include "record_coders.hpp"

namespace tovrin_app {

using namespace json_io;

// Members are initialised in the order the class declares them, whatever the order here. The id
// must stay declared before providerTaskId and listId, or it would be derived from strings already
// moved away.
ReminderTask::ReminderTask(std::optional<ReminderTaskID> id_, AccountID account, std::string taskId, std::string list,
                           std::string title_)
    : id(id_ ? *id_ : ReminderTaskID(account, list, taskId)),
      accountId(account),
      providerTaskId(std::move(taskId)),
      listId(std::move(list)),
      title(std::move(title_)) {}

// The same order rule applies: id reads contactId before providerContactId takes it over.
Contact::Contact(std::optional<ContactID> id_, AccountID account, std::string contactId, std::string name)
    : id(id_ ? *id_ : ContactID(account, contactId)),
      accountId(account),
      providerContactId(std::move(contactId)),
      displayName(std::move(name)) {}

namespace {
// Fallback for types without an overload of their own; on an equally good match the non-template
// versions below are preferred.
template <class T>
void mix(std::size_t& s, const T& v) {
  hashMix(s, v);
}
void mix(std::size_t& s, const Instant& v) { hashCombine(s, static_cast<std::size_t>(v.time_since_epoch().count())); }
// The leading 1 or 0 separates a missing time from one whose tick count happens to be zero.
void mix(std::size_t& s, const std::optional<Instant>& v) {
  hashCombine(s, v ? 1 : 0);
  if (v) mix(s, *v);
}
// Mixing the size first marks where each list ends. Emails [a] with phones [b] feeds 1, a, 1, b,
// while emails [a, b] without phones feeds 2, a, b, 0.
void mix(std::size_t& s, const std::vector<std::string>& v) {
  hashCombine(s, v.size());
  for (const auto& e : v) mix(s, e);
}
void mix(std::size_t& s, const std::optional<Bytes>& v) {
  hashCombine(s, v ? 1 : 0);
  if (v)
    for (auto b : *v) hashCombine(s, b);
}
}  // namespace

std::size_t hashValue(const ReminderTask& t) noexcept {
  std::size_t s = hashValue(t.id);
  hashCombine(s, hashValue(t.accountId));
  mix(s, t.providerTaskId);
  mix(s, t.listId);
  mix(s, t.title);
  mix(s, t.notes);
  mix(s, t.dueDate);
  mix(s, t.startDate);
  mix(s, t.completedAt);
  mix(s, t.priority);
  mix(s, t.recurrenceRule);
  return s;
}

std::size_t hashValue(const Contact& c) noexcept {
  std::size_t s = hashValue(c.id);
  hashCombine(s, hashValue(c.accountId));
  mix(s, c.providerContactId);
  mix(s, c.displayName);
  mix(s, c.givenName);
  mix(s, c.familyName);
  mix(s, c.emails);
  mix(s, c.phones);
  mix(s, c.organization);
  mix(s, c.photoData);
  return s;
}

// ---- JSON ----

void encodeRecord(Json& o, const ReminderTask& t) {
  o["id"] = encode(t.id);
  o["accountId"] = encode(t.accountId);
  o["providerTaskId"] = t.providerTaskId;
  o["listId"] = t.listId;
  o["title"] = t.title;
  putOpt(o, "notes", t.notes);
  putOpt(o, "dueDate", t.dueDate);
  putOpt(o, "startDate", t.startDate);
  putOpt(o, "completedAt", t.completedAt);
  putOpt(o, "priority", t.priority);
  putOpt(o, "recurrenceRule", t.recurrenceRule);
}

void decodeRecord(const Json& j, ReminderTask& t, const std::string& path) {
  Obj o(j, path);
  // The account, provider task id and list id must be read before the id, because the fallback id
  // is built from them.
  o.req("accountId", t.accountId);
  o.req("providerTaskId", t.providerTaskId);
  o.req("listId", t.listId);
  o.req("title", t.title);
  // The core's task record carries no "id": build it as the initialiser does.
  std::optional<ReminderTaskID> id;
  o.opt("id", id);
  t.id = id ? *id : ReminderTaskID(t.accountId, t.listId, t.providerTaskId);
  o.opt("notes", t.notes);
  o.opt("dueDate", t.dueDate);
  o.opt("startDate", t.startDate);
  o.opt("completedAt", t.completedAt);
  o.opt("priority", t.priority);
  o.opt("recurrenceRule", t.recurrenceRule);
}

// Contact pictures: the core writes an array of byte values; older application data holds
// base64 text. Both read; the core's form is written.
void encodeRecord(Json& o, const Contact& c) {
  o["id"] = encode(c.id);
  o["accountId"] = encode(c.accountId);
  o["providerContactId"] = c.providerContactId;
  o["displayName"] = c.displayName;
  putOpt(o, "givenName", c.givenName);
  putOpt(o, "familyName", c.familyName);
  o["emails"] = c.emails;
  o["phones"] = c.phones;
  putOpt(o, "organization", c.organization);
  // A missing picture writes no key, while an empty one writes an empty array and reads back as
  // present but empty.
  if (c.photoData) {
    Json bytes = Json::array();
    for (auto b : *c.photoData) bytes.push_back(static_cast<unsigned>(b));
    o["photoData"] = std::move(bytes);
  }
}

void decodeRecord(const Json& j, Contact& c, const std::string& path) {
  Obj o(j, path);
  o.req("id", c.id);
  o.req("accountId", c.accountId);
  o.req("providerContactId", c.providerContactId);
  o.req("displayName", c.displayName);
  o.opt("givenName", c.givenName);
  o.opt("familyName", c.familyName);
  o.req("emails", c.emails);
  o.req("phones", c.phones);
  o.opt("organization", c.organization);
  // Clears any earlier picture, so a reused contact doesn't keep it when the key is absent or
  // null.
  c.photoData.reset();
  const Json* photo = o.find("photoData");
  // This leaves the whole function, so a field added later must be read above this point.
  if (!photo || photo->is_null()) return;
  const std::string at = child(path, "photoData");
  if (photo->is_string()) {
    auto bytes = base64Decode(photo->get_ref<const std::string&>());
    if (!bytes) fail(Kind::dataCorrupted, at, "the text is not valid base64");
    c.photoData = std::move(*bytes);
  } else if (photo->is_array()) {
    Bytes bytes;
    bytes.reserve(photo->size());
    std::size_t k = 0;
    for (const auto& e : *photo) {
      // Checks the JSON type before the value, so 12.5 or "12" is reported as a mismatch at its
      // own index.
      if (!e.is_number_integer() && !e.is_number_unsigned()) mismatch(element(at, k), "a byte value", e);
      // Reads into a wide signed type so that the range check sees -1 or 256 as they are;
      // narrowing first would wrap them to 255 and 0. An array [12, 300] fails at index 1.
      const auto v = e.get<std::int64_t>();
      if (v < 0 || v > 255) fail(Kind::dataCorrupted, element(at, k), "a byte value must lie in 0...255");
      bytes.push_back(static_cast<std::uint8_t>(v));
      ++k;
    }
    // Assigned only after the whole array has passed, so a bad element leaves no partial picture,
    // though the fields read earlier have already changed.
    c.photoData = std::move(bytes);
  } else {
    mismatch(at, "base64 text or an array of byte values", *photo);
  }
}

TOVRIN_APP_JSON_CODERS(ReminderTask)
TOVRIN_APP_JSON_CODERS(Contact)

}  // namespace tovrin_app
