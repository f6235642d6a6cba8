#pragma once
// SHA-256 of a byte run (OpenSSL: uses the CPU's SHA instructions where there are some).
#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace tovrin_app::reading {

inline std::string sha256(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(out), length);
}

}  // namespace tovrin_app::reading
