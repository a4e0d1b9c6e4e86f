#pragma once
#include <sqlite3.h>

namespace tidemoor::search {

// Registers the scalar function sk_match(title, summary, content, query) on a connection:
// 4 arguments, UTF-8, deterministic. Answers SQLite's result code.
int register_sk_match(sqlite3* db);

}  // namespace tidemoor::search
