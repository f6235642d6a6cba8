/*
 * Hands the same raw bytes to the MIME, list header and address header readers; nothing is caught,
 * so none of them may throw.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tovrin_mime/attachments.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    (void)tovrin_mime::attachments::parsed_mime_with_attachments(raw);
    (void)tovrin_mime::rfc822::parse_rfc822_list_headers(raw);
    (void)tovrin_mime::rfc822::parse_mail_address_header(raw);
    return 0;
}
