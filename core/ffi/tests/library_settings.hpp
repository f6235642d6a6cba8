#pragma once
// The loaded libtovrin_core.so exports only its C interface, so the tests reach its HTTP
// settings through the environment variables it reads wherever nothing was set in code
// (read at each request, so a test may change them between calls).

#include <cstdlib>
#include <string>

namespace tovrin_ffi_test {

// Every REST service of the library and its extra trusted CA file, on one fixture server.
inline void point_core_at(const std::string& base_url, const std::string& ca_file) {
  ::setenv("TOVRIN_CA_FILE", ca_file.c_str(), 1);
  ::setenv("TOVRIN_BASE_URL_GRAPH", (base_url + "/v1.0").c_str(), 1);
  ::setenv("TOVRIN_BASE_URL_ZOOM", (base_url + "/v2").c_str(), 1);
  ::setenv("TOVRIN_BASE_URL_GMAIL", (base_url + "/gmail/v1").c_str(), 1);
  ::setenv("TOVRIN_BASE_URL_GOOGLE_CALENDAR", (base_url + "/calendar/v3").c_str(), 1);
  ::setenv("TOVRIN_BASE_URL_GOOGLE_PEOPLE", (base_url + "/v1").c_str(), 1);
}

inline void clear_core_settings() {
  for (const char* name : {"TOVRIN_CA_FILE", "TOVRIN_BASE_URL_GRAPH", "TOVRIN_BASE_URL_ZOOM", "TOVRIN_BASE_URL_GMAIL",
                           "TOVRIN_BASE_URL_GOOGLE_CALENDAR", "TOVRIN_BASE_URL_GOOGLE_PEOPLE"})
    ::unsetenv(name);
}

}  // namespace tovrin_ffi_test
