// Mailbox sync: a label's message list read page by page into header-only messages.
#include <algorithm>
#include <charconv>
#include <limits>

#include "tovrin_domain/address_header.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_providers_gmail/gmail/ops.hpp"
#include "tovrin_providers_gmail/gmail_mail_ops.hpp"

namespace tovrin_providers_gmail {

using tovrin_domain::ProviderError;

namespace {

constexpr std::uint32_t kListPageSize = 100;

// Decimal digits with one optional leading sign; none on anything else or overflow.
template <class Int>
std::optional<Int> parse_decimal(std::string_view text, bool allow_minus) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  Int value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_floor(std::string_view text) { return parse_decimal<std::uint64_t>(text, false); }

// Milliseconds since the epoch as an instant within the Timestamp range.
std::optional<dom::Timestamp> instant_of_millis(std::string_view text) {
  auto ms = parse_decimal<std::int64_t>(text, true);
  if (!ms) return std::nullopt;
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000000;
  if (*ms > kLimit || *ms < -kLimit) return std::nullopt;
  return dom::Timestamp{std::chrono::milliseconds(*ms)};
}

const std::string* find_header(const std::optional<GmailPayload>& payload, std::string_view name) {
  if (!payload || !payload->headers) return nullptr;
  for (const GmailHeader& h : *payload->headers) {
    if (dom::equals_ignore_ascii_case(h.name, name)) return &h.value;
  }
  return nullptr;
}

bool has_label(const std::vector<std::string>& labels, std::string_view wanted) {
  return std::any_of(labels.begin(), labels.end(),
                     [&](const std::string& l) { return dom::equals_ignore_ascii_case(l, wanted); });
}

}  // namespace

dom::Message GmailMailOps::map_metadata_to_message(const GmailMessageMetadata& metadata,
                                                   const dom::AccountId& account_id, const dom::MailboxId& mailbox_id,
                                                   dom::Timestamp now) {
  dom::Message m;
  m.id = dom::MessageId::create(account_id, metadata.id);
  m.account_id = account_id;
  m.provider_message_id = metadata.id;
  m.mailbox_ids = {mailbox_id};
  if (metadata.size_estimate && *metadata.size_estimate >= 0)
    m.size_bytes = static_cast<std::uint64_t>(*metadata.size_estimate);
  const std::string* from = find_header(metadata.payload, "From");
  m.from = dom::parse_address_header(from ? std::string_view(*from) : std::string_view());
  const std::string* subject = find_header(metadata.payload, "Subject");
  m.subject = subject ? *subject : std::string("(no subject)");
  std::optional<dom::Timestamp> received;
  if (metadata.internal_date) received = instant_of_millis(*metadata.internal_date);
  m.received_at = received.value_or(now);
  std::vector<std::string> labels = metadata.label_ids.value_or(std::vector<std::string>{});
  if (!has_label(labels, "UNREAD")) m.flags.push_back(dom::MessageFlag::read);
  if (has_label(labels, "STARRED")) m.flags.push_back(dom::MessageFlag::starred);
  if (has_label(labels, "DRAFT")) m.flags.push_back(dom::MessageFlag::draft);
  m.is_important = has_label(labels, "IMPORTANT");
  m.labels = std::move(labels);
  m.snippet = metadata.snippet;
  if (const std::string* mid = find_header(metadata.payload, "Message-ID")) m.internet_message_id = *mid;
  m.sync_version = metadata.internal_date;
  auto has_flag = [&](dom::MessageFlag f) { return std::find(m.flags.begin(), m.flags.end(), f) != m.flags.end(); };
  m.sync_read_state = has_flag(dom::MessageFlag::read);
  m.sync_starred_state = has_flag(dom::MessageFlag::starred);
  m.sync_draft_state = has_flag(dom::MessageFlag::draft);
  return m;
}

dom::MailboxSyncResult GmailMailOps::sync_mailbox(const dom::MailboxId& mailbox,
                                                  const std::optional<dom::SyncToken>& sync_token) const {
  const std::string& label = mailbox.provider_mailbox_id;
  std::uint64_t floor = 0;
  if (sync_token) floor = parse_floor(sync_token->value).value_or(0);

  std::vector<dom::Message> messages;
  std::uint32_t processed = 0;
  std::optional<std::string> page_token;
  std::size_t pages = 0;
  do {
    gmail::check_page_count(pages++);
    std::string url = gmail_base_url() + "/messages?maxResults=" + std::to_string(kListPageSize) +
                      "&labelIds=" + query_value(label);
    if (page_token) url += "&pageToken=" + query_value(*page_token);
    auto page = read_gmail_answer<GmailMessagesListResponse>(get_json(url));
    page_token = page.next_page_token;
    if (page.messages) {
      for (const GmailMessageRef& ref : *page.messages) {
        ++processed;
        std::optional<GmailMessageMetadata> metadata;
        try {
          metadata = read_gmail_answer<GmailMessageMetadata>(
              get_json(message_url(ref.id) + "?format=metadata&metadataHeaders=From&metadataHeaders=Subject"
                                             "&metadataHeaders=Date"));
        } catch (const ProviderError& e) {
          // Deleted on the server since the list was read: nothing to bring in.
          if (!tovrin_providers_common::is_http_status_failure(e, 404)) throw;
        }
        if (metadata) {
          bool in_label = !metadata->label_ids || std::find(metadata->label_ids->begin(), metadata->label_ids->end(),
                                                            label) != metadata->label_ids->end();
          if (in_label) {
            dom::Message m = map_metadata_to_message(*metadata, mailbox.account_id, mailbox, clock_());
            state_.with([&](GmailState& s) { s.message_labels[m.provider_message_id] = label; });
            if (metadata->internal_date) {
              if (auto date = parse_floor(*metadata->internal_date); date && *date > floor) floor = *date;
            }
            messages.push_back(std::move(m));
          }
        }
        if (processed >= kSyncReferenceCap) break;
      }
    }
  } while (processed < kSyncReferenceCap && page_token);

  std::stable_sort(messages.begin(), messages.end(),
                   [](const dom::Message& a, const dom::Message& b) { return a.received_at > b.received_at; });
  dom::MailboxSyncResult result;
  result.messages = std::move(messages);
  result.next_sync_token = dom::SyncToken{std::to_string(floor)};
  return result;
}

}  // namespace tovrin_providers_gmail
