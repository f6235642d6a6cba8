// The calendar reader's own zones: the input is the inside of a VTIMEZONE named "Fuzz" (its
// observances and their rules) and, after a 0xFF byte, more lines of an event whose times are
// read in it, so that every input reaches the expansion of the rules. Long inputs are the
// point: reading the event must cost what the input's length says, not its square.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tovrin_mime/ical.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\xff');
    const std::string_view zone = input.substr(0, cut);
    const std::string_view event = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    std::string text = "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:Fuzz\r\n";
    text.append(zone);
    text.append("\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT\r\nDTSTART;TZID=Fuzz:20260329T023000\r\n"
                "DTEND;TZID=Fuzz:20261025T023000\r\nRECURRENCE-ID;TZID=Fuzz:22000101T000000\r\n");
    text.append(event);
    text.append("\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    try {
        (void)tovrin_mime::ical::parse_first_event(text);
    } catch (const tovrin_mime::ical::ICalError&) {
    }
    (void)tovrin_mime::ical::invitation_occurrences(text);
    return 0;
}
