/*
 * Reads Gmail JSON answers into typed records. Each shape lists the JSON keys of one record, and a
 * read overload binds them to members in the same order. read_gmail_answer is the entry point for
 * callers: it parses a whole body and turns JSON errors into the provider error the rest of the
 * program handles. It also serves the vacation, filter and People records, whose types come from
 * other headers.
 */
#include "tovrin_providers_gmail/records.hpp"

#include "tovrin_providers_gmail/filter_records.hpp"
#include "tovrin_providers_gmail/people_records.hpp"
#include "tovrin_providers_gmail/vacation_records.hpp"

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_wire/codec.hpp"

namespace tovrin_providers_gmail {

using tovrin_wire::FieldKind;
using tovrin_wire::ListReader;
using tovrin_wire::Reader;
using tovrin_wire::RecordReader;
using tovrin_wire::RecordShape;
using tovrin_wire::read_fields;

namespace {
// Marks keys that an answer may leave out. Keys written without it, such as a label's id and name,
// are the ones a record can't do without.
constexpr FieldKind opt = FieldKind::optional;

const RecordShape kGmailLabel{"GmailLabel",
                              {{"id"}, {"name"}, {"type", opt}, {"messagesUnread", opt}, {"messagesTotal", opt}}};
const RecordShape kGmailLabelsListResponse{"GmailLabelsListResponse", {{"labels", opt}}};
const RecordShape kLabel{"Label", {{"id"}, {"name"}}};
// Lists name messages by id only, so details have to come from a further request.
const RecordShape kGmailMessageRef{"GmailMessageRef", {{"id"}}};
const RecordShape kGmailMessagesListResponse{"GmailMessagesListResponse",
                                             {{"messages", opt}, {"nextPageToken", opt}}};
const RecordShape kGmailHeader{"GmailHeader", {{"name"}, {"value"}}};
// The light payload for metadata reads: headers only, with no body or parts. kGmailPayloadFull is
// the one with the tree.
const RecordShape kGmailPayload{"GmailPayload", {{"headers", opt}}};
const RecordShape kGmailMessageMetadata{
    "GmailMessageMetadata",
    {{"id"}, {"snippet", opt}, {"internalDate", opt}, {"labelIds", opt}, {"payload", opt}, {"sizeEstimate", opt}}};
// data holds inline content and attachmentId points to content kept elsewhere. Both are optional
// because a part may have either one.
const RecordShape kGmailBodyData{"GmailBodyData", {{"attachmentId", opt}, {"size", opt}, {"data", opt}}};
// The positions in this list are the case numbers in the read overload for GmailPayloadFull, so
// reordering keys here means renumbering there.
const RecordShape kGmailPayloadFull{"GmailPayloadFull",
                                    {{"mimeType", opt}, {"body", opt}, {"parts", opt}, {"headers", opt}}};
const RecordShape kGmailMessageFull{
    "GmailMessageFull", {{"id"}, {"snippet", opt}, {"internalDate", opt}, {"labelIds", opt}, {"payload", opt}}};
const RecordShape kGmailAttachmentResponse{"GmailAttachmentResponse", {{"data", opt}}};
// Unlike kGmailMessageRef, the id is optional here, so code using a draft's message has to test
// for it.
const RecordShape kGmailDraftMessage{"GmailDraftMessage", {{"id", opt}, {"threadId", opt}}};
const RecordShape kGmailDraftResponse{"GmailDraftResponse", {{"id", opt}, {"message", opt}}};
const RecordShape kGmailDraftsListResponse{"GmailDraftsListResponse", {{"drafts", opt}, {"nextPageToken", opt}}};
}  // namespace

// Members follow the key order of kGmailLabel; the pairing is by position, so a mismatch between
// members of the same type would not be caught by the compiler.
void read(Reader& r, GmailLabel& v) {
  read_fields(r, kGmailLabel, v.id, v.name, v.type, v.messages_unread, v.messages_total);
}
void read(Reader& r, GmailLabelsListResponse& v) { read_fields(r, kGmailLabelsListResponse, v.labels); }
void read(Reader& r, Label& v) { read_fields(r, kLabel, v.id, v.name); }
void read(Reader& r, GmailMessageRef& v) { read_fields(r, kGmailMessageRef, v.id); }
void read(Reader& r, GmailMessagesListResponse& v) {
  read_fields(r, kGmailMessagesListResponse, v.messages, v.next_page_token);
}
void read(Reader& r, GmailHeader& v) { read_fields(r, kGmailHeader, v.name, v.value); }
void read(Reader& r, GmailPayload& v) { read_fields(r, kGmailPayload, v.headers); }
void read(Reader& r, GmailMessageMetadata& v) {
  read_fields(r, kGmailMessageMetadata, v.id, v.snippet, v.internal_date, v.label_ids, v.payload, v.size_estimate);
}
void read(Reader& r, GmailBodyData& v) { read_fields(r, kGmailBodyData, v.attachment_id, v.size, v.data); }

// Written out by hand because a payload contains a list of payloads: parts is a plain vector, not
// an optional, and each element is read by calling this same function.
void read(Reader& r, GmailPayloadFull& v) {
  for (RecordReader rec(r, kGmailPayloadFull); rec.next();) {
    switch (rec.field()) {
      case 0: read(r, v.mime_type); break;
      case 1: read(r, v.body); break;
      case 2:
        // Empties the list first, so parts from an earlier use of the record don't mix with the
        // new ones.
        v.parts.clear();
        // A null list reads as no parts, just like a missing one, so the tree walks can loop over
        // parts without a test.
        if (!r.read_null()) {
          for (ListReader l(r); l.next();) {
            // The element is added first and then filled in place. The reference stays valid
            // during the nested read, since that grows the child's own vector and not this one.
            v.parts.emplace_back();
            read(r, v.parts.back());
          }
        }
        break;
      case 3: read(r, v.headers); break;
    }
  }
}

void read(Reader& r, GmailMessageFull& v) {
  read_fields(r, kGmailMessageFull, v.id, v.snippet, v.internal_date, v.label_ids, v.payload);
}
void read(Reader& r, GmailAttachmentResponse& v) { read_fields(r, kGmailAttachmentResponse, v.data); }
void read(Reader& r, GmailDraftMessage& v) { read_fields(r, kGmailDraftMessage, v.id, v.thread_id); }
void read(Reader& r, GmailDraftResponse& v) { read_fields(r, kGmailDraftResponse, v.id, v.message); }
void read(Reader& r, GmailDraftsListResponse& v) {
  read_fields(r, kGmailDraftsListResponse, v.drafts, v.next_page_token);
}

// Callers catch ProviderError, so a JsonError is converted here and keeps its text. Other
// exceptions pass through as they are.
template <class T>
T read_gmail_answer(std::string_view body) {
  try {
    return tovrin_wire::from_json<T>(body);
  } catch (const tovrin_wire::JsonError& e) {
    throw tovrin_domain::ProviderError::parse_failed(e.what());
  }
}

// The template's body is visible only in this source file, so each type that other files read
// needs a line here; without it the program fails to link. Nested records such as GmailHeader need
// none, because they are read through their parent.
template GmailLabelsListResponse read_gmail_answer<GmailLabelsListResponse>(std::string_view);
template Label read_gmail_answer<Label>(std::string_view);
template GmailMessagesListResponse read_gmail_answer<GmailMessagesListResponse>(std::string_view);
template GmailMessageMetadata read_gmail_answer<GmailMessageMetadata>(std::string_view);
template GmailMessageFull read_gmail_answer<GmailMessageFull>(std::string_view);
template GmailPayloadFull read_gmail_answer<GmailPayloadFull>(std::string_view);
template GmailAttachmentResponse read_gmail_answer<GmailAttachmentResponse>(std::string_view);
template GmailDraftResponse read_gmail_answer<GmailDraftResponse>(std::string_view);
template GmailDraftMessage read_gmail_answer<GmailDraftMessage>(std::string_view);
template GmailDraftsListResponse read_gmail_answer<GmailDraftsListResponse>(std::string_view);
// The types from here down are declared in the vacation, filter and People headers; their read
// overloads must be declared there for these lines to compile.
template VacationDto read_gmail_answer<VacationDto>(std::string_view);
template GmailFiltersListDto read_gmail_answer<GmailFiltersListDto>(std::string_view);
template GmailFilterDto read_gmail_answer<GmailFilterDto>(std::string_view);
template ConnectionsPage read_gmail_answer<ConnectionsPage>(std::string_view);
template GooglePerson read_gmail_answer<GooglePerson>(std::string_view);
template DirectorySearchPage read_gmail_answer<DirectorySearchPage>(std::string_view);

}  // namespace tovrin_providers_gmail
