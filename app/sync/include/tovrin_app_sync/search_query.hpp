#pragma once
// The mail search field's text read as a query: "from:", "to:" and "subject:" tokens fill their
// fields, "cat:" with a colour names the category (other "cat:" tokens are dropped), the rest
// is free text.

#include <string_view>

#include "tovrin_app/search.hpp"

namespace tovrin_app {

MailSearchQuery parseSearchFieldText(std::string_view text, MailSearchFieldScope scope);

}  // namespace tovrin_app
