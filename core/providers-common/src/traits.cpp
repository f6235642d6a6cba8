/*
 * Gives mail, calendar and contact providers the behaviour they have when they supply nothing of
 * their own. Optional operations throw capability_mismatch, return an empty result or do nothing,
 * so a caller must tell "unsupported" from "nothing found" by which of these it gets. Batch
 * fetching is the one part with logic: it walks the ids in order, fetches one message at a time
 * through fetch_message and hands each result or loss to a callback.
 */
#include "tovrin_providers_common/traits.hpp"

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_providers_common/outcome.hpp"

namespace tovrin_providers_common {

using tovrin_domain::ProviderError;

void MailProvider::authenticate(dom::AccountId) const {}

void MailProvider::refresh_token_if_needed(dom::AccountId) const {}

void MailProvider::fetch_messages(const std::vector<dom::MessageId>& messages,
                                  const std::function<void(dom::Message)>& each,
                                  const std::function<void(const dom::MessageId&)>& gone) const {
  for (const auto& id : messages) {
    // Declared outside the try so that the message outlives it and can be handed over after the
    // handlers.
    std::optional<dom::Message> fetched;
    try {
      fetched = fetch_message(id);
    } catch (const MessageGone&) {
      // Without a gone callback the loss of one message ends the whole batch, and later ids are
      // not fetched. With one, the loss is reported and the loop goes on.
      if (!gone) throw;
      gone(id);
      continue;
    } catch (const TooLargeToHold& e) {
      // An error that already names its message passes through unchanged. Otherwise it is rebuilt
      // with the same size plus this id, so the caller learns which message in the batch was too
      // large.
      if (e.message()) throw;
      throw TooLargeToHold(e, e.size(), id);
    }
    // Called outside the try, so a MessageGone or TooLargeToHold thrown by the callback itself is
    // not mistaken for a failed fetch.
    each(std::move(*fetched));
  }
}

void MailProvider::fetch_messages_asked_first(const std::vector<dom::MessageId>& messages,
                                              const std::function<void(dom::Message)>& each,
                                              const std::function<void(const dom::MessageId&)>& gone,
                                              const std::function<void()>& before_reading) const {
  // Runs once, before the first fetch and even for an empty list. The check is needed because
  // calling an empty std::function throws.
  if (before_reading) before_reading();
  fetch_messages(messages, each, gone);
}

// Three quarters of the response cap, the share left for content when base64 spends four
// characters on three bytes. Dividing first cannot overflow and rounds down: a cap of 10 gives 6,
// not 7.
std::uint64_t MailProvider::largest_message_held() const { return net::max_response_bytes() / 4 * 3; }

void MailProvider::send_server_draft(const dom::MessageId&) const {
  throw ProviderError::capability_mismatch(kServerDraftsUnsupported);
}

void MailProvider::delete_draft(const dom::MessageId& message) const { delete_message(message); }

std::vector<dom::Message> MailProvider::remote_search_messages(dom::AccountId, const dom::MailboxId&,
                                                               const std::string&, std::uint32_t) const {
  throw ProviderError::capability_mismatch(kServerSearchUnsupported);
}

std::optional<dom::Message> MailProvider::file_sent_copy(const dom::MailboxId&, const dom::Message&) const {
  throw dom::ProviderError::capability_mismatch("The server keeps its own copy of sent mail");
}

std::vector<dom::Message> MailProvider::newest_messages(const dom::MailboxId&, std::size_t) const { return {}; }

bool MailProvider::mailbox_holds_message_id(const dom::MailboxId&, const std::string&) const {
  throw ProviderError::capability_mismatch(kServerSearchUnsupported);
}

void MailProvider::update_user_metadata(const dom::Message&) const {
  throw ProviderError::capability_mismatch(kMetadataSyncUnsupported);
}

void MailProvider::report_message_as_phishing(const std::string&, bool) const {
  throw ProviderError::capability_mismatch(kPhishingReportUnsupported);
}

std::vector<dom::FreeBusyResult> CalendarProvider::get_free_busy(const std::vector<std::string>&, dom::Timestamp,
                                                                 dom::Timestamp) const {
  return {};
}

dom::Contact ContactProvider::create_contact(dom::AccountId, const dom::Contact&) const {
  throw ProviderError::capability_mismatch(kCreateContactUnsupported);
}

void CalendarProvider::subscribe_to_shared_calendar(dom::AccountId, const std::string&, const std::string&) const {
  throw ProviderError::capability_mismatch(kSubscribeUnsupported);
}

void CalendarProvider::unsubscribe_from_calendar(dom::AccountId, const std::string&) const {
  throw ProviderError::capability_mismatch(kUnsubscribeUnsupported);
}

void CalendarProvider::decline_invitation_proposing_new_time(const dom::CalendarEvent&, dom::Timestamp,
                                                             dom::Timestamp,
                                                             const std::optional<std::string>&) const {
  throw ProviderError::capability_mismatch(kProposeNewTimeUnsupported);
}

}  // namespace tovrin_providers_common
