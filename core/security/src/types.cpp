/*
 * Carries the scan's settings and results across JSON: the switches are read from an object of
 * booleans, the findings are written as an object with a severity name and optional lists. The
 * JSON names are spelled out here apart from the C++ members, so a renamed member does not change
 * the format.
 */
#include "tovrin_security/types.hpp"

#include "tovrin_wire/reader.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_security {

std::string_view severity_name(PhishingSeverity s) {
    switch (s) {
        case PhishingSeverity::none: return "none";
        case PhishingSeverity::low: return "low";
        case PhishingSeverity::medium: return "medium";
        case PhishingSeverity::high: return "high";
    }
    // Reached only by a value outside the four enumerators, which is then reported as "none".
    return "none";
}

void read(tovrin_wire::Reader& r, PhishingHeuristicConfig& c) {
    using tovrin_wire::FieldKind;
    static const tovrin_wire::RecordShape kShape{
        "PhishingHeuristicConfig",
        {{"linkMismatch", FieldKind::defaulted},
         {"displayNameVsFrom", FieldKind::defaulted},
         {"replyToDiffers", FieldKind::defaulted},
         {"urgencyKeywords", FieldKind::defaulted},
         {"plainVsHtmlUrls", FieldKind::defaulted},
         {"htmlHiddenStyleHints", FieldKind::defaulted},
         {"attachmentMetadata", FieldKind::defaulted}}};
    // rec.field() indexes this array, so the pointers must stand in the same order as the names in
    // kShape. All are bool, so a swapped pair would still compile and store one switch in the
    // other's member.
    bool* fields[] = {&c.link_mismatch,      &c.display_name_vs_from,   &c.reply_to_differs,   &c.urgency_keywords,
                      &c.plain_vs_html_urls, &c.html_hidden_style_hints, &c.attachment_metadata};
    for (tovrin_wire::RecordReader rec(r, kShape); rec.next();) *fields[rec.field()] = r.read_bool();
}

PhishingHeuristicConfig read_phishing_heuristic_config(std::string_view json) {
    return tovrin_wire::from_json<PhishingHeuristicConfig>(json);
}

// The severity is written even when it is "none", while an empty list is left out with its key. A
// result without findings is therefore exactly {"severity":"none"}, which the newsletter test
// compares as text.
std::string findings_to_json(const PhishingScanFindings& f) {
    tovrin_wire::Writer w;
    auto o = w.object();
    o.key("severity");
    w.string(severity_name(f.severity));
    auto strings = [&w](const std::vector<std::string>& list) {
        auto a = w.array();
        for (const auto& s : list) {
            a.next();
            w.string(s);
        }
        a.end();
    };
    if (!f.signal_ids.empty()) {
        o.key("signalIds");
        strings(f.signal_ids);
    }
    if (!f.link_mismatches.empty()) {
        o.key("linkMismatches");
        auto a = w.array();
        for (const auto& d : f.link_mismatches) {
            a.next();
            auto od = w.object();
            od.key("anchorPreview");
            w.string(d.anchor_preview);
            od.key("href");
            w.string(d.href);
            od.key("reason");
            w.string(d.reason);
            od.end();
        }
        a.end();
    }
    if (!f.sender_notes.empty()) {
        o.key("senderNotes");
        strings(f.sender_notes);
    }
    o.end();
    return w.take();
}

}  // namespace tovrin_security
