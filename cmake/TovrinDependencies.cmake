# Every dependency is a Debian package installed by scripts/setup.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(pugixml REQUIRED)
find_package(date REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
# Windows zone names to IANA ones (the CLDR mapping ICU carries).
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-i18n)

add_library(tovrin::sqlite3 ALIAS PkgConfig::SQLITE3)
add_library(tovrin::curl ALIAS PkgConfig::CURL)
add_library(tovrin::gmime ALIAS PkgConfig::GMIME)
add_library(tovrin::re2 ALIAS PkgConfig::RE2)
add_library(tovrin::idn2 ALIAS PkgConfig::IDN2)
add_library(tovrin::icu ALIAS PkgConfig::ICU)

if(TOVRIN_TESTS OR TOVRIN_BENCH)
  find_package(GTest REQUIRED)
endif()
if(TOVRIN_BENCH)
  find_package(benchmark REQUIRED)
endif()

set(TOVRIN_PUBLIC_SUFFIX_LIST /usr/share/publicsuffix/public_suffix_list.dat
    CACHE FILEPATH "Public suffix list embedded into the core")
