/*
 * Trims Unicode white space from UTF-8 text and lower-cases ASCII letters. trim works inwards from
 * both ends: the front is decoded code point by code point, while at the back the start of the
 * last one must first be found. Bytes that do not decode count as text, so trimming stops at them.
 */
#include "text_util.hpp"

#include <cstdint>

namespace tovrin_security::text {
namespace {

bool is_white(std::uint32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Decodes the code point starting at i; returns its length, 0 when not a valid sequence.
std::size_t decode_at(std::string_view s, std::size_t i, std::uint32_t& cp) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) { cp = b; return 1; }
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. E3 80 80 builds up as 0x3, 0xC0, 0x3000.
    cp = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    return len;
}

// Length of the white-space code point ending at `end` (exclusive), 0 if none.
std::size_t white_before(std::string_view s, std::size_t end) {
    // A start inside a sequence decodes to 0, so the start moves back until one code point exactly
    // reaches `end`: for C2 A0, length 1 fails and length 2 gives 0xA0.
    for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
        std::uint32_t cp = 0;
        if (decode_at(s, end - len, cp) == len) return is_white(cp) ? len : 0;
    }
    return 0;
}

}  // namespace

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        std::uint32_t cp = 0;
        const std::size_t len = decode_at(s, b, cp);
        if (len == 0 || !is_white(cp)) break;
        b += len;
    }
    std::size_t e = s.size();
    while (e > b) {
        const std::size_t len = white_before(s, e);
        if (len == 0 || e - len < b) break;
        e -= len;
    }
    return s.substr(b, e - b);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace tovrin_security::text
