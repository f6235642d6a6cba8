#pragma once
// Request bodies: one element per line, two blanks per level.
#include <string>
#include <string_view>

namespace tovrin_providers_ews::ews::detail {

class RequestLines {
public:
  RequestLines& line(int depth, std::string_view text) {
    if (!out_.empty()) out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    out_ += text;
    return *this;
  }
  std::string take() { return std::move(out_); }

private:
  std::string out_;
};

}  // namespace tovrin_providers_ews::ews::detail
