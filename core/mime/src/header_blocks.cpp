#include "header_blocks.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "text_util.hpp"

namespace tovrin_mime::header_blocks {
namespace {

// Boundaries deeper than this are not followed (the body walks stop earlier anyway).
constexpr std::size_t kMaxBoundaries = 80;
constexpr std::size_t kMaxBoundaryBytes = 998;

bool is_wsp(char c) { return c == ' ' || c == '\t'; }

bool all_wsp(std::string_view s) {
    for (char c : s)
        if (!is_wsp(c)) return false;
    return true;
}

// A field name of printable ASCII without ":", optional blanks, then ":".
std::optional<std::size_t> field_colon(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 33 || c > 126 || c == ':') break;
        ++i;
    }
    if (i == 0) return std::nullopt;
    while (i < line.size() && is_wsp(line[i])) ++i;
    if (i < line.size() && line[i] == ':') return i;
    return std::nullopt;
}

// The boundary parameter of a multipart Content-Type value, when there is a usable one.
std::optional<std::string> multipart_boundary(std::string_view value) {
    const std::string type = text::ascii_lower(text::trim(value.substr(0, value.find(';'))));
    if (!type.starts_with("multipart/")) return std::nullopt;
    auto boundary = content_type_parameter(value, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > kMaxBoundaryBytes) return std::nullopt;
    return boundary;
}

// A Content-Type value naming a message embedded in the body.
bool embeds_message(std::string_view value) {
    const std::string type = text::ascii_lower(text::trim(value.substr(0, value.find(';'))));
    return type == "message/rfc822" || type == "message/global" || type == "message/news";
}

class Scanner {
public:
    Scanner(std::string_view s, const std::vector<std::pair<std::size_t, std::size_t>>& dashless,
            std::vector<std::pair<std::size_t, std::size_t>>* fields)
        : s_(s), dashless_(dashless), fields_(fields) {}

    std::vector<std::size_t> run() {
        pos_ = 0;
        header_blocks(true, false);
        // Only a delimiter line opens another header block: with no multipart open the rest is
        // body, and between delimiters only lines that start with "--" are looked at.
        while (pos_ < s_.size() && !delimiters_.empty()) {
            pos_ = next_dashes_line(pos_);
            if (pos_ == std::string_view::npos) break;
            const std::size_t next = after(pos_);
            if (const auto hit = delimiter(line(pos_), std::nullopt)) {
                delimiters_.resize(hit->level + 1);
                quiet_.resize(hit->level + 1);
                pos_ = next;
                if (hit->closing) {
                    delimiters_.pop_back();
                    quiet_.pop_back();
                } else {
                    header_blocks(false, quiet_.back());
                }
                continue;
            }
            pos_ = next;
        }
        return std::move(breaks_);
    }

private:
    struct Hit {
        std::size_t level;
        bool closing;
    };

    // The first line from the line start `from` on that begins with "--"; npos when none does.
    // Dashes are rare in bodies (base64 has none), so they are searched for, not line ends.
    std::size_t next_dashes_line(std::size_t from) {
        if (s_.substr(from).starts_with("--")) return from;
        for (std::size_t at = find_dash(from); at != std::string_view::npos; at = find_dash(at + 1)) {
            if (at >= from + 2 && s_[at - 2] == '\r' && s_[at - 1] == '\n' && at + 1 < s_.size() && s_[at + 1] == '-')
                return at;
        }
        return std::string_view::npos;
    }

    // The first '-' from `from` on, the stretches known to hold none passed over unread.
    std::size_t find_dash(std::size_t from) {
        for (;;) {
            while (skip_ < dashless_.size() && dashless_[skip_].second <= from) ++skip_;
            if (skip_ < dashless_.size() && dashless_[skip_].first <= from) {
                from = dashless_[skip_].second;
                continue;
            }
            const std::size_t limit = skip_ < dashless_.size() ? std::min(dashless_[skip_].first, s_.size()) : s_.size();
            if (from >= limit) return std::string_view::npos;
            const std::size_t at = s_.substr(0, limit).find('-', from);
            if (at != std::string_view::npos || limit == s_.size()) return at;
            from = limit;
        }
    }

    std::string_view line(std::size_t at) const {
        const std::size_t end = s_.find("\r\n", at);
        return s_.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    }
    std::size_t after(std::size_t at) const {
        const std::size_t end = s_.find("\r\n", at);
        return end == std::string_view::npos ? s_.size() : end + 2;
    }

    // Which open multipart (innermost first) this line delimits; `own` is a boundary declared by
    // the header block being read and not yet open.
    std::optional<Hit> delimiter(std::string_view l, const std::optional<std::string>& own) const {
        if (!l.starts_with("--")) return std::nullopt;
        const std::string_view rest = l.substr(2);
        auto matches = [&](std::string_view b) -> std::optional<bool> {
            if (!rest.starts_with(b)) return std::nullopt;
            std::string_view tail = rest.substr(b.size());
            if (tail.starts_with("--") && all_wsp(tail.substr(2))) return true;
            if (all_wsp(tail)) return false;
            return std::nullopt;
        };
        if (own) {
            if (const auto closing = matches(*own)) return Hit{delimiters_.size(), *closing};
        }
        for (std::size_t k = delimiters_.size(); k-- > 0;) {
            if (const auto closing = matches(delimiters_[k])) return Hit{k, *closing};
        }
        return std::nullopt;
    }

    // After a stray line: true when only fields follow up to a blank line, so the parser
    // keeps the block's fields and the line is just noise inside it.
    bool stray_line_inside_fields(std::size_t from, const std::optional<std::string>& own) const {
        bool field = false;
        for (std::size_t at = after(from); at < s_.size(); at = after(at)) {
            const std::string_view l = line(at);
            if (l.empty()) return field;
            if (delimiter(l, own)) return false;
            if (field_colon(l)) {
                field = true;
            } else if (!(field && is_wsp(l.front()))) {
                return false;
            }
        }
        return false;
    }

    // A header block and, while it opens an embedded message, the message's own. Those of
    // embedded messages, and of their parts (`quiet`), have their fields noted but are not
    // repaired.
    void header_blocks(bool top, bool quiet) {
        bool embedded = header_block(top, quiet);
        while (embedded && pos_ < s_.size()) embedded = header_block(false, true);
    }

    // Whether the block's type is an embedded message whose header block follows.
    bool header_block(bool top, bool quiet) {
        const std::size_t start = pos_;
        std::size_t end = s_.size();  // where the fields end
        std::optional<std::string> content_type;
        bool in_content_type = false;
        bool any_field = false;
        std::optional<std::string> own;  // the boundary of content_type, kept up to date
        bool own_stale = false;
        auto boundary = [&]() -> const std::optional<std::string>& {
            if (own_stale) own = multipart_boundary(*content_type);
            own_stale = false;
            return own;
        };
        while (pos_ < s_.size()) {
            const std::string_view l = line(pos_);
            if (l.empty()) {
                end = pos_;
                pos_ = after(pos_);
                break;
            }
            if (top && pos_ == 0 && l.starts_with("From ")) {  // an mbox separator line
                pos_ = after(pos_);
                continue;
            }
            if (any_field && is_wsp(l.front())) {
                if (in_content_type) {
                    content_type->append(l);
                    own_stale = true;
                }
                pos_ = after(pos_);
                continue;
            }
            if (delimiter(l, boundary())) {
                end = pos_;
                if (!quiet) breaks_.push_back(pos_);
                break;
            }
            if (const auto colon = field_colon(l)) {
                any_field = true;
                // The name is printable ASCII up to the blanks before the colon.
                std::string_view name = l.substr(0, *colon);
                while (!name.empty() && is_wsp(name.back())) name.remove_suffix(1);
                in_content_type = text::iequals(name, "Content-Type");
                if (in_content_type) {
                    content_type = std::string(l.substr(*colon + 1));  // the parser keeps the last
                    own_stale = true;
                }
                pos_ = after(pos_);
                continue;
            }
            if (!quiet && !stray_line_inside_fields(pos_, boundary())) {
                end = pos_;
                breaks_.push_back(pos_);
                break;
            }
            in_content_type = false;
            pos_ = after(pos_);
        }
        if (fields_) fields_->emplace_back(start, end);
        if (const auto b = boundary(); b && delimiters_.size() < kMaxBoundaries) {
            delimiters_.push_back(*b);
            quiet_.push_back(quiet);
        }
        return end != pos_ && content_type && embeds_message(*content_type);
    }

    std::string_view s_;
    const std::vector<std::pair<std::size_t, std::size_t>>& dashless_;
    std::vector<std::pair<std::size_t, std::size_t>>* fields_;
    std::size_t skip_ = 0;  // the first stretch of dashless_ that may lie ahead
    std::size_t pos_ = 0;
    std::vector<std::string> delimiters_;
    std::vector<bool> quiet_;  // per delimiter: its parts lie in an embedded message
    std::vector<std::size_t> breaks_;
};

}  // namespace

std::optional<std::string> content_type_parameter(std::string_view value, std::string_view wanted) {
    std::size_t pos = value.find(';');
    if (pos == std::string_view::npos) return std::nullopt;
    ++pos;
    while (pos < value.size()) {
        while (pos < value.size() && (is_wsp(value[pos]) || value[pos] == ';')) ++pos;
        const std::size_t eq = value.find('=', pos);
        if (eq == std::string_view::npos) return std::nullopt;
        const bool match = text::iequals(text::trim(value.substr(pos, eq - pos)), wanted);
        std::size_t v = eq + 1;
        while (v < value.size() && is_wsp(value[v])) ++v;
        std::string param;
        bool usable = true;
        if (v < value.size() && value[v] == '"') {
            usable = false;
            for (++v; v < value.size(); ++v) {
                if (value[v] == '\\' && v + 1 < value.size()) {
                    param.push_back(value[++v]);
                } else if (value[v] == '"') {
                    usable = true;
                    ++v;
                    break;
                } else {
                    param.push_back(value[v]);
                }
            }
        } else {
            while (v < value.size() && value[v] != ';' && !is_wsp(value[v])) param.push_back(value[v++]);
        }
        if (match) return usable ? std::optional<std::string>(std::move(param)) : std::nullopt;
        const std::size_t next = value.find(';', v);
        if (next == std::string_view::npos) break;
        pos = next + 1;
    }
    return std::nullopt;
}

std::vector<std::size_t> body_starts_without_blank_line(
    std::string_view message, const std::vector<std::pair<std::size_t, std::size_t>>& dashless,
    std::vector<std::pair<std::size_t, std::size_t>>* fields) {
    return Scanner(message, dashless, fields).run();
}

}  // namespace tovrin_mime::header_blocks
