/*
 * Builds one message from slices of the input and runs the phishing heuristics over it, then gives
 * the same bytes to the host reader. Nothing is caught, so an exception from either ends the run.
 */
#include "tovrin_security/public_suffix.hpp"
#include <cstddef>
#include <cstdint>
#include <string>

#include "tovrin_security/heuristics.hpp"

// The first byte splits the input into an HTML body and a plain body; all checks on.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
    // The modulus is one more than the length, so either body may be empty: with 10 bytes and a
    // first byte of 25, 25 % 11 = 3 gives 3 bytes of HTML and 7 of plain text.
    const std::size_t cut = all.empty() ? 0 : data[0] % (all.size() + 1);
    tovrin_domain::Message message;
    message.from = {all.substr(0, cut % 40), "someone@example.com"};
    // Half the cut never passes the end of the text, so substr cannot throw here.
    message.reply_to.push_back({std::nullopt, all.substr(cut / 2, 20)});
    message.attachments.emplace_back();
    message.attachments.back().filename = all.substr(0, 16);
    tovrin_security::PhishingHeuristicConfig config;
    config.urgency_keywords = true;
    (void)tovrin_security::heuristics::PhishingHeuristicsEngine{}.analyze_json(all.substr(0, cut), all.substr(cut),
                                                                            message, config);
    (void)tovrin_security::public_suffix::registrable_host(all);
    return 0;
}
