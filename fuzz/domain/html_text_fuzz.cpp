// Message bodies are outside input: the search index's and the preview's reading of one must
// neither crash nor cost more than a pass over it; a preview holds its first bytes only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovrin_domain/html_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  (void)tovrin_domain::html_text(html, tovrin_domain::HtmlReading::index);
  if (tovrin_domain::html_text(html, tovrin_domain::HtmlReading::preview).size() > 2048) std::abort();
  return 0;
}
