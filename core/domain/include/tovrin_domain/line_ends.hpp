#pragma once

#include <string>
#include <string_view>

namespace tovrin_domain {

// Every line end (CR LF, a lone LF or a lone CR) as CR LF: mail on the wire and mail being
// parsed both want one form.
std::string normalize_crlf(std::string_view text);

}  // namespace tovrin_domain
