#pragma once
// Storing an OPML outline tree into the library.
#include <cstdint>
#include <string>
#include <string_view>

#include "opml/opml.hpp"
#include "repo/db.hpp"

namespace tidemoor::opml {

struct ImportCounts {
    int64_t imported = 0;
    int64_t duplicates = 0;
};

// The id of the first category whose name equals `name` under full Unicode lower-casing, in
// list order; a new category named `name` (unchanged) when there is none.
repo::DbResult<int64_t> find_or_create_category(repo::Db& db, std::string_view name);

// Top-level folders become categories (found or created), their feeds at any depth go into
// them, loose feeds into `default_category`; an address already present counts as a
// duplicate. One IMMEDIATE transaction: any other failure leaves the library as it was.
repo::DbResult<ImportCounts> store_outlines(repo::Db& db, const OpmlDocument& doc,
                                            const std::string& default_category);

}  // namespace tidemoor::opml
