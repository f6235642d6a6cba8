// Feeds arbitrary bytes to the reader of the phishing check settings, then runs the checks
// with whatever it accepted: a setting either reads or fails with the reader's error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tovrin_security/heuristics.hpp"
#include "tovrin_security/types.hpp"
#include "tovrin_wire/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    tovrin_security::PhishingHeuristicConfig config;
    try {
        config = tovrin_security::read_phishing_heuristic_config(input);
    } catch (const tovrin_wire::JsonError& e) {
        if (std::string_view(e.what()).empty()) std::abort();  // every failure says what went wrong
        return 0;
    }
    tovrin_domain::Message message;
    message.from = {"PayPal Support", "alerts@paypa1-secure.example"};
    message.reply_to.push_back({std::nullopt, "collect@elsewhere.example"});
    message.attachments.emplace_back();
    message.attachments.back().filename = "invoice.pdf.exe";
    const std::string html = "<a href=\"https://paypa1-secure.example/login\">https://www.paypal.com</a>"
                             "<div style=\"display:none\">urgent</div>";
    const std::string plain = "Act now: verify your account at https://paypal.com.example/verify";
    (void)tovrin_security::heuristics::PhishingHeuristicsEngine{}.analyze_json(html, plain, message, config);
    return 0;
}
