#include "search/sk_match.hpp"

namespace tidemoor::search {

namespace {
// Placeholder until the text search lands: every row matches.
void sk_match_fn(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_int(ctx, 1); }
}  // namespace

int register_sk_match(sqlite3* db) {
    return sqlite3_create_function_v2(db, "sk_match", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                      nullptr, sk_match_fn, nullptr, nullptr, nullptr);
}

}  // namespace tidemoor::search
