/*
 * Reads the whole input as calendar text; an ICalError is an accepted refusal, and any other
 * exception ends the run.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tovrin_mime/ical.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        (void)tovrin_mime::ical::parse_first_event(text);
    } catch (const tovrin_mime::ical::ICalError&) {
    }
    return 0;
}
