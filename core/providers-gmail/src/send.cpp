// Sending raw RFC 822 text and saving server drafts.
#include <nlohmann/json.hpp>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/rfc822.hpp"
#include "tovrin_providers_gmail/gmail_mail_ops.hpp"
#include "tovrin_wire/value.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_providers_gmail {

using tovrin_domain::ProviderError;
namespace rfc822 = tovrin_providers_common::rfc822;

namespace {

// Most pages of the draft list searched for the draft that holds a message.
constexpr int kDraftListPageCap = 20;

std::string raw_of(const dom::MessageDraft& draft, const std::string& message_id, dom::Timestamp now) {
  return rfc822::gmail_base64url(rfc822::build_outbound_rfc822(draft, message_id, now));
}

std::string send_body(const std::string& raw) {
  tovrin_wire::Writer w;
  auto o = w.object();
  o.key("raw");
  w.string(raw);
  o.end();
  return w.take();
}

std::string draft_body(const std::string& raw) {
  tovrin_wire::Writer w;
  auto o = w.object();
  o.key("message");
  auto inner = w.object();
  inner.key("raw");
  w.string(raw);
  inner.end();
  o.end();
  return w.take();
}

// The fields a sent message and a created draft share.
dom::Message outgoing_record(const dom::MessageDraft& draft, const std::string& provider_message_id,
                             const std::string& message_id, dom::Timestamp now) {
  dom::Message m = rfc822::outgoing_message_record(draft, provider_message_id, now);
  m.internet_message_id = message_id;
  m.store_has_body_payload = true;
  return m;
}

std::optional<std::string> string_member(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

dom::Message GmailMailOps::send_message(const dom::MessageDraft& draft) const {
  dom::Timestamp now = clock_();
  std::string message_id = rfc822::outgoing_message_id(draft);
  std::string body = send_body(raw_of(draft, message_id, now));
  std::string answer = post_json_response(gmail_base_url() + "/messages/send", std::move(body));
  nlohmann::json value;
  try {
    value = tovrin_wire::value_from_json(answer);
  } catch (const tovrin_wire::JsonError& e) {
    throw ProviderError::parse_failed(e.what());
  }
  dom::Message m = outgoing_record(draft, string_member(value, "id").value_or(rfc822::new_local_message_id("gmail-sent:", now)), message_id, now);
  m.thread_id = string_member(value, "threadId");
  m.sent_at = now;
  return m;
}

std::optional<std::string> GmailMailOps::find_server_draft_id(const std::string& id) const {
  std::optional<std::string> page_token;
  for (int page_no = 0; page_no < kDraftListPageCap; ++page_no) {
    std::string url = gmail_base_url() + "/drafts?maxResults=500";
    if (page_token) url += "&pageToken=" + query_value(*page_token);
    auto page = read_gmail_answer<GmailDraftsListResponse>(get_json(url));
    for (const GmailDraftResponse& d : page.drafts.value_or(std::vector<GmailDraftResponse>{})) {
      if (!d.id) continue;
      if (*d.id == id || (d.message && d.message->id == id)) return *d.id;
    }
    if (!page.next_page_token) return std::nullopt;
    page_token = page.next_page_token;
  }
  return id;  // a list longer than we read: try the id as it is
}

GmailDraftResponse GmailMailOps::patch_draft(const std::string& server_draft_id, std::string body) const {
  std::string answer = request("PUT", gmail_base_url() + "/drafts/" + path_segment(server_draft_id), std::move(body));
  try {
    return read_gmail_answer<GmailDraftResponse>(answer);
  } catch (const ProviderError&) {
    return GmailDraftResponse{};  // the update stands; only its answer is unreadable
  }
}

std::optional<std::string> GmailMailOps::message_of_server_draft(const std::string& server_draft_id) const {
  try {
    auto answer = read_gmail_answer<GmailDraftResponse>(
        get_json(gmail_base_url() + "/drafts/" + path_segment(server_draft_id) + "?format=minimal"));
    if (answer.message && answer.message->id) return answer.message->id;
  } catch (const ProviderError&) {
  }
  return std::nullopt;
}

std::optional<std::string> GmailMailOps::find_draft_by_message_id(const std::string& internet_message_id) const {
  try {
    auto found = first_message_with_message_id("DRAFT", internet_message_id);
    if (found && !found->empty()) return found;
  } catch (const ProviderError&) {
  }
  return std::nullopt;
}

dom::Message GmailMailOps::save_draft(const dom::MessageDraft& draft) const {
  dom::Timestamp now = clock_();
  std::string message_id = rfc822::new_message_id();
  std::string body = draft_body(raw_of(draft, message_id, now));
  const auto saved_record = [&](const std::string& provider_id) {
    dom::Message m = outgoing_record(draft, provider_id, message_id, now);
    m.mailbox_ids = {dom::MailboxId::create(draft.account_id, "DRAFT")};
    m.flags = {dom::MessageFlag::draft};
    m.attachments = draft.attachments;
    return m;
  };

  if (draft.server_draft_message_id) {
    // The caller knows the draft by the id of the message it holds (or by the draft id).
    // Only a draft that is gone is replaced by a new one; any other failure is the
    // result, so a passing server fault does not leave a second copy behind.
    const std::string& known = draft.server_draft_message_id->provider_message_id;
    std::optional<GmailDraftResponse> updated;
    const std::optional<std::string> server_id = find_server_draft_id(known);
    if (server_id) {
      try {
        updated = patch_draft(*server_id, body);
      } catch (const ProviderError& e) {
        if (!tovrin_providers_common::is_http_status_failure(e, 404)) throw;
      }
    }
    if (updated) {
      // The service gives the replaced message a new id; an answer that does not say it is
      // asked of the draft. Failing that, the draft's own id names it for the next save, which
      // then updates it again instead of making a second draft.
      std::optional<std::string> read_back =
          updated->message && updated->message->id ? updated->message->id : message_of_server_draft(*server_id);
      if (read_back) return fetch_message(*read_back);
      return saved_record(*server_id);
    }
  }

  const std::string answer = post_json_response(gmail_base_url() + "/drafts", body);
  GmailDraftResponse created;
  try {
    created = read_gmail_answer<GmailDraftResponse>(answer);
  } catch (const ProviderError&) {
    // The draft was made, only its answer is unreadable: found by its Message-ID, it is the
    // one the next save updates.
    if (std::optional<std::string> found = find_draft_by_message_id(message_id)) return saved_record(*found);
    throw;
  }
  std::string provider_id;
  if (created.message && created.message->id) {
    provider_id = *created.message->id;
  } else if (created.id) {
    provider_id = *created.id;
  } else {
    provider_id = rfc822::new_local_message_id("gmail-draft:", now);
  }
  return saved_record(provider_id);
}

}  // namespace tovrin_providers_gmail
