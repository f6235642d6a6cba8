// Feeds arbitrary bytes to the Gmail answer readers and walks any message part tree read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_gmail/gmail_mail_ops.hpp"

using namespace tovrin_providers_gmail;

namespace {

// Reads the input as one answer type and drops the result; a ProviderError is an accepted refusal,
// and being caught here it does not stop the reads of the other types.
template <class T>
void read_only(std::string_view input) {
  try {
    (void)read_gmail_answer<T>(input);
  } catch (const tovrin_domain::ProviderError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  read_only<GmailLabelsListResponse>(input);
  read_only<GmailMessagesListResponse>(input);
  read_only<GmailDraftResponse>(input);
  read_only<GmailDraftsListResponse>(input);
  read_only<GmailAttachmentResponse>(input);
  // Reading and mapping share one try: if the read is refused there is nothing to map, and a
  // ProviderError from the mapping is accepted as well.
  try {
    auto metadata = read_gmail_answer<GmailMessageMetadata>(input);
    (void)GmailMailOps::map_metadata_to_message(metadata, {}, {}, tovrin_domain::Timestamp{});
  } catch (const tovrin_domain::ProviderError&) {
  }
  try {
    // Body and attachment extraction both walk the same payload, and only after the whole answer
    // has been read.
    auto full = read_gmail_answer<GmailMessageFull>(input);
    (void)extract_gmail_body(full.payload);
    (void)extract_gmail_attachments(full.payload);
  } catch (const tovrin_domain::ProviderError&) {
  }
  return 0;
}
