/*
 * Checks both directions of the phishing JSON: configuration text read into
 * PhishingHeuristicConfig, and PhishingScanFindings written out by findings_to_json. The reading
 * tests cover defaults, switches and the JsonError raised for bad text. The writing test compares
 * whole strings, so key order and escaping count too, and it changes one findings object step by
 * step.
 */
#include "tovrin_security/types.hpp"

#include <gtest/gtest.h>

#include "tovrin_wire/reader.hpp"

using tovrin_security::PhishingHeuristicConfig;
using tovrin_security::read_phishing_heuristic_config;

namespace {

TEST(PhishingHeuristicConfig, DefaultsAndSwitches) {
    const auto empty = read_phishing_heuristic_config("{}");
    EXPECT_EQ(empty, PhishingHeuristicConfig{});
    EXPECT_FALSE(empty.urgency_keywords);
    EXPECT_TRUE(empty.link_mismatch && empty.display_name_vs_from && empty.reply_to_differs &&
                empty.plain_vs_html_urls && empty.html_hidden_style_hints && empty.attachment_metadata);
    // Blanks around the object and an unknown key, here with an array as its value, are passed
    // over without an error.
    const auto all = read_phishing_heuristic_config(" {\"urgencyKeywords\":true, \"unknownKey\":[1,2]} ");
    EXPECT_TRUE(all.urgency_keywords);
    const auto off = read_phishing_heuristic_config(
        "{\"attachmentMetadata\":false,\"linkMismatch\":false,\"htmlHiddenStyleHints\":false}");
    EXPECT_FALSE(off.attachment_metadata || off.link_mismatch || off.html_hidden_style_hints);
    EXPECT_TRUE(off.plain_vs_html_urls);
}

TEST(PhishingHeuristicConfig, RejectsBadInput) {
    struct Case { const char* json; const char* starts; };
    const Case cases[] = {
        {"{\"linkMismatch\":true,\"linkMismatch\":false}", "duplicate field `linkMismatch`"},
        {"{\"replyToDiffers\":\"yes\"}", "invalid type"},
        {"{} x", "trailing characters"},
    };
    for (const auto& c : cases) {
        try {
            read_phishing_heuristic_config(c.json);
            // Reached only when the reader throws nothing; an exception that is not a JsonError
            // leaves the loop and fails the test.
            ADD_FAILURE() << c.json;
        } catch (const tovrin_wire::JsonError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.starts)) << e.what();
            EXPECT_NE(std::string(e.what()).find(" at line 1 column "), std::string::npos);
        }
    }
}

TEST(PhishingScanFindings, JsonForm) {
    tovrin_security::PhishingScanFindings f;
    EXPECT_EQ(tovrin_security::findings_to_json(f), "{\"severity\":\"none\"}");
    f.severity = tovrin_security::PhishingSeverity::high;
    f.signal_ids = {"link.anchorMismatch"};
    // The plain quote and the backslash must come out escaped, while the accented letter and the
    // curly quotes stay as UTF-8.
    f.link_mismatches.push_back({"caf\u00e9 \"q\"", "http://x/\\", "Visible host \u201ca\u201d."});
    EXPECT_EQ(tovrin_security::findings_to_json(f),
              "{\"severity\":\"high\",\"signalIds\":[\"link.anchorMismatch\"],\"linkMismatches\":[{\"anchorPreview\":"
              "\"caf\u00e9 \\\"q\\\"\",\"href\":\"http://x/\\\\\",\"reason\":\"Visible host \u201ca\u201d.\"}]}");
    // Emptied lists must vanish from the output along with their keys, not appear as empty arrays.
    f.link_mismatches.clear();
    f.signal_ids.clear();
    f.sender_notes = {"n"};
    f.severity = tovrin_security::PhishingSeverity::low;
    EXPECT_EQ(tovrin_security::findings_to_json(f), "{\"severity\":\"low\",\"senderNotes\":[\"n\"]}");
}

}  // namespace
