#pragma once
// The process-wide HTTP settings inside the loaded libtovrin_core.so (service base addresses,
// trusted CA file). The library exports only its C interface, so the setters are found in its
// symbol table and called at the library's load address: the tests then drive the very
// library the application loads, pointed at the local fixture server.

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "core_library.hpp"

namespace tovrin_ffi_test {

class LibrarySettings {
 public:
  // Mirrors tovrin_providers_common::net::Service.
  enum class Service { Graph, Zoom, Gmail, GoogleCalendar, GooglePeople };

  static LibrarySettings& get() {
    static LibrarySettings settings;
    return settings;
  }

  void set_service_base_url(Service service, const std::string& url) const { set_base_url_(service, url); }
  void set_ca_file(const std::string& path) const { set_ca_file_(path); }
  void reset_service_base_urls() const { reset_base_urls_(); }

 private:
  using SetBaseUrl = void (*)(Service, std::string);
  using SetCaFile = void (*)(std::string);
  using Reset = void (*)();

  LibrarySettings() {
    Dl_info info{};
    if (dladdr(CoreLibrary::get().symbol("tovrin_core_version"), &info) == 0 || info.dli_fname == nullptr)
      throw std::runtime_error("cannot locate the core library");
    std::ifstream in(info.dli_fname, std::ios::binary);
    image_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    base_ = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    set_base_url_ = reinterpret_cast<SetBaseUrl>(find(
        "_ZN23tovrin_providers_common3net20set_service_base_urlENS0_7ServiceENSt7__cxx1112basic_stringIcSt11char_"
        "traitsIcESaIcEEE"));
    set_ca_file_ = reinterpret_cast<SetCaFile>(
        find("_ZN23tovrin_providers_common3net11set_ca_fileENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"));
    reset_base_urls_ = reinterpret_cast<Reset>(find("_ZN23tovrin_providers_common3net23reset_service_base_urlsEv"));
    image_.clear();
  }

  template <class T>
  T at(std::size_t offset) const {
    if (offset + sizeof(T) > image_.size()) throw std::runtime_error("core library: truncated ELF image");
    T value;
    std::memcpy(&value, image_.data() + offset, sizeof(T));
    return value;
  }

  // The load address of a function symbol in the library's full symbol table.
  void* find(const char* name) const {
    const auto header = at<Elf64_Ehdr>(0);
    for (unsigned i = 0; i < header.e_shnum; ++i) {
      const auto section = at<Elf64_Shdr>(header.e_shoff + std::size_t{i} * header.e_shentsize);
      if (section.sh_type != SHT_SYMTAB) continue;
      const auto strings = at<Elf64_Shdr>(header.e_shoff + std::size_t{section.sh_link} * header.e_shentsize);
      for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= section.sh_size; off += sizeof(Elf64_Sym)) {
        const auto symbol = at<Elf64_Sym>(section.sh_offset + off);
        if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0) continue;
        const std::size_t name_at = strings.sh_offset + symbol.st_name;
        if (name_at >= image_.size()) continue;
        if (std::strncmp(image_.data() + name_at, name, image_.size() - name_at) == 0)
          return reinterpret_cast<void*>(base_ + symbol.st_value);
      }
    }
    throw std::runtime_error(std::string("core library: no symbol ") + name + " (stripped library?)");
  }

  std::vector<char> image_;
  std::uintptr_t base_ = 0;
  SetBaseUrl set_base_url_ = nullptr;
  SetCaFile set_ca_file_ = nullptr;
  Reset reset_base_urls_ = nullptr;
};

}  // namespace tovrin_ffi_test
