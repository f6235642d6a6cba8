/*
 * Replaces credentials in a log line with a fixed marker, first each bearer token and then
 * everything from the first Authorization header on.
 */
#include "tovrin_security/redact.hpp"

#include "text_util.hpp"

namespace tovrin_security {
namespace {

constexpr std::string_view kBearer = "Bearer ";
constexpr std::string_view kAuthorization = "Authorization: ";

std::string mask_bearer(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = line.find(kBearer, pos);
        if (hit == std::string_view::npos) break;
        out.append(line.substr(pos, hit - pos));
        out.append("Bearer [REDACTED]");
        // Skips extra spaces and then the token up to the next white space, so "Bearer abc next"
        // becomes "Bearer [REDACTED] next".
        std::size_t i = hit + kBearer.size();
        while (i < line.size() && line[i] == ' ') ++i;
        while (i < line.size() && !text::is_ascii_space(line[i])) ++i;
        // The search goes on in the input, behind the token, so the marker just written is not
        // found again.
        pos = i;
    }
    out.append(line.substr(pos));
    return out;
}

}  // namespace

std::string redact_log_line(std::string_view line) {
    std::string out = mask_bearer(line);
    const std::size_t hit = out.find(kAuthorization);
    if (hit != std::string::npos) {
        // The header value runs to the end of the line, so one occurrence covers the rest.
        out.resize(hit);
        out.append("Authorization: [REDACTED]");
    }
    return out;
}

}  // namespace tovrin_security
