// The search normaliser, the HTML walk and sk_match on arbitrary bytes: no crash, no hang, and
// every normalised text keeps its invariants (valid UTF-8, lower case stable, single blanks
// only between words); a text always finds its own normalised form; and every text and answer
// equals the plain reference's.
//
// The input is split at 0x00 bytes into title, content, summary and query.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unicode/utf8.h>

#include "../search/search_reference.hpp"
#include "search/sk_match.hpp"
#include "text/text.hpp"

using namespace tidemoor;

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s: [%.*s]\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

void check_normalised(std::string_view s) {
    if (!text::is_valid_utf8(s)) fail("invalid UTF-8", s);
    if (!s.empty() && (s.front() == ' ' || s.back() == ' ')) fail("blank at an end", s);
    if (s.find("  ") != std::string_view::npos) fail("two blanks", s);
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c != ' ' && search::is_search_space(static_cast<char32_t>(c)))
            fail("white space other than a blank", s);
        if (c >= 'A' && c <= 'Z') fail("ASCII capital", s);
    }
}

void same(const char* what, std::string_view fast, std::string_view reference,
          std::string_view input) {
    if (fast != reference) fail(what, input);
}

std::string visible(std::string_view body) {
    search::SearchText t;
    search::html_visible_text_into(t, body);
    return t.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view parts[4];
    std::string_view rest = input;
    for (int k = 0; k < 3 && !rest.empty(); ++k) {
        const size_t zero = rest.find('\0');
        parts[k] = rest.substr(0, zero);
        rest = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
    }
    parts[3] = rest;
    const std::string_view title = parts[0], content = parts[1], summary = parts[2],
                           query = parts[3];

    // The normaliser on the raw bytes, and its stability.
    const std::string norm = search::normalized_search_text(input);
    check_normalised(norm);
    {
        search_reference::RefText ref;
        search_reference::ref_normalize(ref, input);
        same("normalised text differs from the reference", norm, ref.text, input);
    }
    if (search::normalized_search_text(norm) != norm) fail("normalising twice changes", norm);

    // The HTML walk on every part.
    for (std::string_view body : {input, content, summary}) {
        const std::string v = visible(body);
        check_normalised(v);
        search::SearchText entities;
        search::decode_entities_into(entities, body);
        check_normalised(entities.text);
        search_reference::RefText ref_visible, ref_entities;
        search_reference::ref_visible(ref_visible, body);
        search_reference::ref_entities(ref_entities, body);
        same("visible text differs from the reference", v, ref_visible.text, body);
        same("decoded text differs from the reference", entities.text, ref_entities.text, body);
    }

    // sk_match: whatever the query, it decides as the reference does, also for a query cut from
    // the content's visible text (so that matches happen).
    if (search::sk_match_texts(title, content, summary, query) !=
        search_reference::ref_sk_match(title, content, summary, query))
        fail("sk_match differs from the reference", input);
    if (search::sk_match_texts(std::nullopt, content, std::nullopt, query) !=
        search_reference::ref_sk_match(std::nullopt, content, std::nullopt, query))
        fail("sk_match without a title differs from the reference", input);
    {
        search_reference::RefText ref;
        search_reference::ref_visible(ref, content);
        const std::string cut = ref.text.substr(ref.text.size() / 3, 1 + query.size() % 16);
        if (search::sk_match_texts(title, content, summary, cut) !=
            search_reference::ref_sk_match(title, content, summary, cut))
            fail("sk_match of a cut of the content differs from the reference", input);
    }

    // A valid title finds itself through its normalised form.
    if (text::is_valid_utf8(title) &&
        !search::sk_match_texts(title, std::nullopt, std::nullopt,
                                search::normalized_search_text(title)))
        fail("title does not find itself", title);
    // A valid body that is not blank finds its own visible text.
    if (text::is_valid_utf8(content) && !text::trim(content).empty()) {
        const std::string v = visible(content);
        if (!search::sk_match_texts("", content, summary, v))
            fail("content does not find its visible text", content);
    }
    return 0;
}
