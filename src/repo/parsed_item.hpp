#pragma once
// One article as feed conversion hands it to the article store.
#include <string>

namespace tidemoor::repo {

// Nine texts, never absent ("empty" is the empty string). Categories and tags are joined by '\n'.
struct ParsedItem {
    std::string guid;
    std::string title;
    std::string url;
    std::string author;
    std::string published;  // UTC, "%Y-%m-%d %H:%M", or empty
    std::string summary;
    std::string content;
    std::string categories;
    std::string tags;

    bool operator==(const ParsedItem&) const = default;
};

}  // namespace tidemoor::repo
