#include "tovrin_security/public_suffix.hpp"

// On its own so that a program that only looks hosts up links the table, not the list's text.
namespace tovrin_security::public_suffix_data {
extern const unsigned char list_text[];
extern const std::size_t list_text_size;
}  // namespace tovrin_security::public_suffix_data

namespace tovrin_security::public_suffix {

std::string_view embedded_list_text() {
    return {reinterpret_cast<const char*>(public_suffix_data::list_text), public_suffix_data::list_text_size};
}

}  // namespace tovrin_security::public_suffix
