// Sending, server drafts and the user metadata of a message.
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_domain/uuid.hpp"
#include "tovrin_providers_common/rfc822.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_graph/graph/mail.hpp"
#include "tovrin_providers_graph/graph/reading.hpp"
#include "tovrin_providers_graph/graph/request.hpp"
#include "tovrin_wire/reader.hpp"
#include "tovrin_wire/value.hpp"

namespace tovrin_providers_graph::graph {

namespace dom = tovrin_domain;
namespace common = tovrin_providers_common;
using dom::ProviderError;
using nlohmann::json;

namespace {

// Whitespace alone counts as blank, so an HTML body of only spaces does not displace the plain
// text.
bool is_blank(const std::optional<std::string>& s) { return !s || dom::trim_unicode_whitespace(*s).empty(); }

// Builds the message object that both sending and draft saving use, so a change here affects both.
json draft_object(const dom::MessageDraft& draft) {
  json m = json::object();
  m["subject"] = draft.subject;
  // Only one body is sent. A non-blank HTML body wins and the plain text is then left out; with
  // neither, an empty text body is sent.
  if (!is_blank(draft.body_html)) {
    m["body"] = json{{"contentType", "HTML"}, {"content", *draft.body_html}};
  } else {
    m["body"] = json{{"contentType", "Text"}, {"content", draft.body_plain.value_or("")}};
  }
  m["toRecipients"] = graph_recipient_objects(draft.to);
  // The cc and bcc keys are written only when there are recipients, whereas the to list is always
  // present, even if empty.
  if (!draft.cc.empty()) m["ccRecipients"] = graph_recipient_objects(draft.cc);
  if (!draft.bcc.empty()) m["bccRecipients"] = graph_recipient_objects(draft.bcc);
  json attachments = json::array();
  for (const auto& a : draft.attachments) {
    // An attachment takes part only when its content is at hand. That content is already base64
    // and is passed on unchanged.
    if (!a.data_base64 || a.data_base64->empty()) continue;
    attachments.push_back(json{{"@odata.type", "#microsoft.graph.fileAttachment"},
                               {"name", a.filename},
                               {"contentType", a.mime_type},
                               {"contentBytes", *a.data_base64}});
  }
  // The invite travels as one more file attachment. Unlike the attachments above it is raw text,
  // so it is encoded here.
  if (!is_blank(draft.calendar_invite_ics)) {
    attachments.push_back(json{{"@odata.type", "#microsoft.graph.fileAttachment"},
                               {"name", "invite.ics"},
                               {"contentType", common::rfc822::calendar_content_type(*draft.calendar_invite_ics)},
                               {"contentBytes", common::text::base64_encode(*draft.calendar_invite_ics)}});
  }
  if (!attachments.empty()) m["attachments"] = std::move(attachments);
  return m;
}

// The numeric value of a message's category is the index into this table, so the order must follow
// the enum. A value past the end makes the lookup with at throw.
constexpr std::array<const char*, 7> kCategoryNames{"Red category",  "Orange category", "Yellow category",
                                                    "Green category", "Blue category",   "Purple category",
                                                    "Gray category"};

// RFC 3339 in UTC with the fewest of 3, 6 or 9 fraction digits, and the offset "+00:00".
std::string utc_offset_time(dom::Timestamp t) {
  auto ns = t.time_since_epoch().count();
  std::int64_t s = ns / 1000000000;
  std::int64_t frac = ns % 1000000000;
  // Division rounds towards zero, so times before 1970 need a correction to keep the fraction
  // positive. For -1 ns, s is 0 and frac is -1; they become -1 and 999999999, which is the same
  // instant.
  if (frac < 0) {
    frac += 1000000000;
    --s;
  }
  std::string text = tovrin_wire::format_time(tovrin_wire::TimeValue{s, static_cast<std::uint32_t>(frac)});
  text.pop_back();  // the "Z"
  return text + "+00:00";
}

}  // namespace

std::string GraphMailOps::draft_message_json(const dom::MessageDraft& draft) {
  return tovrin_wire::value_to_json(draft_object(draft));
}

// The returned message is a local record made from the draft and the clock, with a locally made
// id; nothing in it comes from the server's reply.
dom::Message GraphMailOps::send_message(const dom::MessageDraft& draft) const {
  json message = draft_object(draft);
  // The service takes the id on a message it creates; a resend then carries the same one.
  const bool own_id =
      draft.internet_message_id && common::rfc822::is_well_formed_message_id(*draft.internet_message_id);
  if (own_id) message["internetMessageId"] = *draft.internet_message_id;
  std::string body = tovrin_wire::value_to_json(json{{"message", std::move(message)}, {"saveToSentItems", true}});
  std::string token = access_token();
  request("POST", base_ + "/me/sendMail", token, std::move(body));

  // The clock is read after the request has succeeded, so a failed send leaves by exception with
  // no record. One reading serves both the id and the sent time.
  dom::Timestamp now = clock_();
  dom::Message m =
      common::rfc822::outgoing_message_record(draft, common::rfc822::new_local_message_id("graph-sent:", now), now);
  m.sent_at = now;
  m.store_has_body_payload = true;
  // The record takes over the draft's message id only if that id was really sent.
  if (own_id) m.internet_message_id = draft.internet_message_id;
  return m;
}

// Updates the known server draft if there is one, and otherwise creates a new one. An unusable id
// and a 404 both lead on to the creation below.
dom::Message GraphMailOps::save_draft(const dom::MessageDraft& draft) const {
  std::string body = draft_message_json(draft);
  std::string token = access_token();
  if (draft.server_draft_message_id) {
    std::optional<std::string> checked;
    try {
      checked = common::graph_resource_path(draft.server_draft_message_id->provider_message_id);
    } catch (const ProviderError&) {
      // An id that cannot name a server message makes a new draft.
    }
    if (checked) {
      try {
        // The body is copied here, not moved, because the POST below still needs it if this draft
        // turns out to be gone.
        request("PATCH", base_ + "/me/messages/" + *checked, token, body);
        return fetch_message(dom::MessageId::create(draft.account_id, *checked));
      } catch (const ProviderError& e) {
        // Any other failure is passed on; creating a draft after, say, a server error could leave
        // two copies.
        if (!tovrin_providers_common::is_http_status_failure(e, 404)) throw;
        // The server draft is gone: create it anew.
      }
    }
  }
  auto reply = request("POST", base_ + "/me/messages", token, std::move(body));
  GraphDeltaRow row = read_reply<GraphDeltaRow>(reply.body);
  // The id is optional in the row type but indispensable here: without it the new draft could not
  // be addressed later.
  if (!row.id) throw ProviderError::parse_failed("Graph draft missing id");
  return map_delta_row_to_message(row, draft.account_id, dom::MailboxId::create(draft.account_id, "drafts"), *row.id,
                                  clock_);
}

// Importance is written on every call, so an unimportant message is set to "normal". The flag and
// category are sent only when present; leaving them out of a PATCH keeps what the server has.
void GraphMailOps::update_user_metadata(const dom::Message& message) const {
  std::string id = common::graph_resource_path(message.provider_message_id);
  json body = json::object();
  body["importance"] = message.is_important ? "high" : "normal";
  if (message.follow_up_at) {
    body["flag"] = json{{"flagStatus", "flagged"},
                        {"startDateTime", json{{"dateTime", utc_offset_time(*message.follow_up_at)}, {"timeZone", "UTC"}}}};
  }
  if (message.category) {
    // The array holds one name and replaces the message's whole category list on the server.
    body["categories"] = json::array({kCategoryNames.at(static_cast<std::size_t>(*message.category))});
  }
  std::string text = tovrin_wire::value_to_json(body);
  std::string token = access_token();
  request("PATCH", base_ + "/me/messages/" + id, token, std::move(text));
}

}  // namespace tovrin_providers_graph::graph
