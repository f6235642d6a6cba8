// Writes the public suffix table of a list file as C++ data: the library reads it in place.
// Usage: public_suffix_table_gen <list file> <output .cpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <string>

#include "public_suffix_table.hpp"

namespace psl = tovrin_security::public_suffix;

namespace {

// Sixteen values a line; an empty array gets one unused zero (C++ has no empty arrays).
template <typename T, typename Write>
void write_array(std::ostream& out, const char* type, const char* name, std::span<const T> values, Write write) {
    out << "const " << type << ' ' << name << "[] = {";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out << (i % 16 == 0 ? "\n" : "");
        write(values[i]);
        out << ',';
    }
    if (values.empty()) out << "{}";
    out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: public_suffix_table_gen <list file> <output .cpp>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << '\n';
        return 1;
    }
    std::stringstream list;
    list << in.rdbuf();
    const psl::ParsedTable table = psl::parse_table(list.str());

    std::ostringstream out;
    out << "// Generated from " << argv[1] << " by public_suffix_table_gen; do not edit.\n"
        << "#include \"public_suffix_table.hpp\"\n\n"
        << "namespace tovrin_security::public_suffix {\nnamespace {\n\n";
    write_array<char>(out, "char", "built_in_text", table.text, [&](char c) {
        char literal[8];
        std::snprintf(literal, sizeof literal, "'\\x%02x'", static_cast<unsigned char>(c));
        out << literal;
    });
    write_array<psl::TableEntry>(out, "TableEntry", "built_in_rules", table.rules, [&](const psl::TableEntry& e) {
        out << '{' << e.at << ',' << e.size << ',' << e.labels << ',' << (e.exception ? "true" : "false") << '}';
    });
    auto ids = [&](std::uint32_t i) { out << i; };
    write_array<std::uint32_t>(out, "std::uint32_t", "built_in_exact", table.exact, ids);
    write_array<std::uint32_t>(out, "std::uint32_t", "built_in_leading_wildcard", table.leading_wildcard, ids);
    write_array<std::uint32_t>(out, "std::uint32_t", "built_in_other", table.other, ids);
    out << "\n}  // namespace\n\n"
        << "constinit const PublicSuffixList::Table built_in_table{\n"
        << "    {built_in_text, " << table.text.size() << "},\n"
        << "    {built_in_rules, " << table.rules.size() << "},\n"
        << "    {built_in_exact, " << table.exact.size() << "},\n"
        << "    {built_in_leading_wildcard, " << table.leading_wildcard.size() << "},\n"
        << "    {built_in_other, " << table.other.size() << "},\n"
        << "};\n\n}  // namespace tovrin_security::public_suffix\n";

    const std::string tmp = std::string(argv[2]) + ".tmp";
    {
        std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file.flush()) {
            std::cerr << "cannot write " << tmp << '\n';
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), argv[2]) != 0) {
        std::cerr << "cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
