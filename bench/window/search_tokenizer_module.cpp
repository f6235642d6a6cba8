// The store's own tokenizer for another program's SQLite connections (the window bench's Python
// reads the index through it): the library shares the process's libsqlite3, whose automatic
// extensions run on every connection opened after the call.
#include <sqlite3.h>

#include <exception>

#include "tovrin_store/search_tokenizer.hpp"

namespace {

int add_tokenizer(sqlite3* conn, char** error, const sqlite3_api_routines*) {
  try {
    tovrin_store::register_search_tokenizer(conn);
    return SQLITE_OK;
  } catch (const std::exception& e) {
    if (error) *error = sqlite3_mprintf("%s", e.what());
    return SQLITE_ERROR;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tovrin_bench_add_search_tokenizer() {
  return sqlite3_auto_extension(reinterpret_cast<void (*)()>(&add_tokenizer));
}
