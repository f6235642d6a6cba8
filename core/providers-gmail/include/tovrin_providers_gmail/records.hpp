/*
 * Defines the data shapes of Gmail answers for labels, message lists, messages, attachments and
 * drafts. A body goes through read_gmail_answer, which yields one whole record or throws, while
 * the read overloads fill the single records. Fields typed as plain strings have no way to say
 * they were missing; optional ones keep absent apart from empty or zero.
 */
#pragma once
// The Gmail wire records the mail operations read, with their strict readers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_gmail {

// The id is what requests refer to; the name is the text shown to people.
struct GmailLabel {
  std::string id;
  std::string name;
  std::optional<std::string> type;
  // Absent means the count is not known, which is not the same as zero unread messages.
  std::optional<std::int32_t> messages_unread;
  std::optional<std::int32_t> messages_total;
  friend bool operator==(const GmailLabel&, const GmailLabel&) = default;
};

struct GmailLabelsListResponse {
  std::optional<std::vector<GmailLabel>> labels;
  friend bool operator==(const GmailLabelsListResponse&, const GmailLabelsListResponse&) = default;
};

// The answer to creating a label.
struct Label {
  std::string id;
  std::string name;
  friend bool operator==(const Label&, const Label&) = default;
};

// Gmail lists messages by id only, so subject, labels or body take a further request for each
// message.
struct GmailMessageRef {
  std::string id;
  friend bool operator==(const GmailMessageRef&, const GmailMessageRef&) = default;
};

struct GmailMessagesListResponse {
  std::optional<std::vector<GmailMessageRef>> messages;
  // Absent on the last page. A page may lack messages and still carry a token, so the token
  // decides whether to go on.
  std::optional<std::string> next_page_token;
  friend bool operator==(const GmailMessagesListResponse&, const GmailMessagesListResponse&) = default;
};

// Header names are case-insensitive in mail, but the comparison below is exact.
struct GmailHeader {
  std::string name;
  std::string value;
  friend bool operator==(const GmailHeader&, const GmailHeader&) = default;
};

struct GmailPayload {
  // A list rather than a map, so repeated headers such as Received keep their number and order.
  std::optional<std::vector<GmailHeader>> headers;
  friend bool operator==(const GmailPayload&, const GmailPayload&) = default;
};

// The light form of a message: its payload has headers but no body or parts, unlike
// GmailMessageFull.
struct GmailMessageMetadata {
  std::string id;
  std::optional<std::string> snippet;
  std::optional<std::string> internal_date;  // milliseconds since the epoch, decimal text
  std::optional<std::vector<std::string>> label_ids;
  std::optional<GmailPayload> payload;
  std::optional<std::int64_t> size_estimate;  // "sizeEstimate": the message's size in bytes
  friend bool operator==(const GmailMessageMetadata&, const GmailMessageMetadata&) = default;
};

// Gmail gives small content directly in data; larger content has an attachment_id to fetch it
// with. Either may be absent.
struct GmailBodyData {
  std::optional<std::string> attachment_id;
  std::optional<std::int64_t> size;
  std::optional<std::string> data;  // base64url
  friend bool operator==(const GmailBodyData&, const GmailBodyData&) = default;
};

// One MIME part; parts nest as deep as the reader allows.
struct GmailPayloadFull {
  std::optional<std::string> mime_type;
  std::optional<GmailBodyData> body;
  // A vector may hold the type still being defined; an optional of the same type would not
  // compile.
  std::vector<GmailPayloadFull> parts;  // absent or null: none
  std::optional<std::vector<GmailHeader>> headers;
  friend bool operator==(const GmailPayloadFull&, const GmailPayloadFull&) = default;
};

struct GmailMessageFull {
  std::string id;
  std::optional<std::string> snippet;
  // Same decimal millisecond text as in GmailMessageMetadata, so it needs converting before any
  // arithmetic.
  std::optional<std::string> internal_date;
  std::optional<std::vector<std::string>> label_ids;
  std::optional<GmailPayloadFull> payload;
  friend bool operator==(const GmailMessageFull&, const GmailMessageFull&) = default;
};

struct GmailAttachmentResponse {
  std::optional<std::string> data;
  friend bool operator==(const GmailAttachmentResponse&, const GmailAttachmentResponse&) = default;
};

struct GmailDraftMessage {
  std::optional<std::string> id;
  std::optional<std::string> thread_id;
  friend bool operator==(const GmailDraftMessage&, const GmailDraftMessage&) = default;
};

// The draft's own id differs from the id of the message inside it, and the two are not
// interchangeable in requests.
struct GmailDraftResponse {
  std::optional<std::string> id;
  std::optional<GmailDraftMessage> message;
  friend bool operator==(const GmailDraftResponse&, const GmailDraftResponse&) = default;
};

// One page of the account's drafts.
struct GmailDraftsListResponse {
  std::optional<std::vector<GmailDraftResponse>> drafts;
  std::optional<std::string> next_page_token;
  friend bool operator==(const GmailDraftsListResponse&, const GmailDraftsListResponse&) = default;
};

// Each overload fills v in place and returns nothing, so callers learn of a failure only by other
// means than a return value.
void read(tovrin_wire::Reader& r, GmailLabel& v);
void read(tovrin_wire::Reader& r, GmailLabelsListResponse& v);
void read(tovrin_wire::Reader& r, Label& v);
void read(tovrin_wire::Reader& r, GmailMessageRef& v);
void read(tovrin_wire::Reader& r, GmailMessagesListResponse& v);
void read(tovrin_wire::Reader& r, GmailHeader& v);
void read(tovrin_wire::Reader& r, GmailPayload& v);
void read(tovrin_wire::Reader& r, GmailMessageMetadata& v);
void read(tovrin_wire::Reader& r, GmailBodyData& v);
void read(tovrin_wire::Reader& r, GmailPayloadFull& v);
void read(tovrin_wire::Reader& r, GmailMessageFull& v);
void read(tovrin_wire::Reader& r, GmailAttachmentResponse& v);
void read(tovrin_wire::Reader& r, GmailDraftMessage& v);
void read(tovrin_wire::Reader& r, GmailDraftResponse& v);
void read(tovrin_wire::Reader& r, GmailDraftsListResponse& v);

// Reads a whole answer body as T; a reading failure is ProviderError ParseFailed with the
// reader's text. Instantiated in records.cpp for the records of this component.
template <class T>
T read_gmail_answer(std::string_view body);

}  // namespace tovrin_providers_gmail
