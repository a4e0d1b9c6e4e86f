#pragma once
// The article search: a substring search over titles and the visible text of article bodies
// that ignores case, markup and spacing. Both sides are brought into one normalised form:
// lower case (full Unicode mapping, one code point at a time), every run of white space one
// blank, no blank at either end.
#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

namespace tidemoor::search {

// The normaliser's output and state. `text` never begins or ends with a blank, never holds
// two blanks in a row and holds no white space but U+0020.
struct SearchText {
    std::string text;
    bool pending_space = false;  // a blank is owed before the next character written

    // Empty text, no blank owed; the allocation is kept.
    void clear() {
        text.clear();
        pending_space = false;
    }
};

// White space for the normaliser: tab, line feed, form feed, carriage return, blank, and every
// character above U+007F with the White_Space property. U+000B is an ordinary character here.
bool is_search_space(char32_t c);

// Appends one character: white space only owes a blank; anything else is appended lower-cased.
void push_search_char(SearchText& target, char32_t c);
// Appends a text character by character (an invalid UTF-8 sequence counts as U+FFFD).
void normalize_search_text(SearchText& target, std::string_view text);
// The normalised form of a text.
std::string normalized_search_text(std::string_view text);
// Appends a run of HTML text (outside any tag) with its character references decoded.
void decode_entities_into(SearchText& target, std::string_view run);
// Appends the visible text of an HTML body: tags, comments and script and style bodies are
// dropped, block-level tags separate the text around them, references are decoded.
void html_visible_text_into(SearchText& target, std::string_view body);

// The decision of sk_match on texts already read from the row: nullopt stands for a value
// that is not text or not valid UTF-8. The query is compared as given (callers normalise it).
bool sk_match_texts(std::optional<std::string_view> title, std::optional<std::string_view> content,
                    std::optional<std::string_view> summary, std::optional<std::string_view> query);

// Registers the scalar function sk_match(title, content, summary, query) on a connection:
// 4 arguments, UTF-8, deterministic; it answers 1 or 0 and never fails. Answers SQLite's
// result code.
int register_search_function(sqlite3* db);

}  // namespace tidemoor::search
