#pragma once
// The undo record of one deletion.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tidemoor::repo {

// One stored value with its storage class kept.
struct SqlValue {
    enum class Kind { Null, Integer, Real, Text, Blob } kind = Kind::Null;
    int64_t i = 0;
    double r = 0;
    std::string bytes;  // text or blob
    friend bool operator==(const SqlValue&, const SqlValue&) = default;
};

// The trash row ids that one move to the trash created.
struct TrashIds {
    std::vector<int64_t> ids;
};

// Rows deleted for good, with their table's columns as "SELECT *" returns them.
struct RowSnapshot {
    std::string table;
    std::vector<std::string> columns;
    std::vector<std::vector<SqlValue>> rows;
};

using RemovedEntry = std::variant<TrashIds, RowSnapshot>;

}  // namespace tidemoor::repo
