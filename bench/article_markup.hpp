#pragma once
// Generated article markup for the benchmarks.
#include <cstddef>
#include <string>

namespace bench {

// 1 to 3 KB of article markup: paragraphs with inline tags, links, entities, now and then a
// list, a comment or a script. `gen` gives below(n), word() and words(n). A marker, when given,
// is written once in a paragraph of its own.
template <class Gen>
std::string article_body(Gen& gen, const char* marker) {
    const size_t target = 1024 + static_cast<size_t>(gen.below(2048));
    std::string s = "<div class=\"entry\">";
    bool marker_written = marker == nullptr;
    while (s.size() < target) {
        switch (gen.below(8)) {
            case 0:
                s += "<ul><li>" + gen.words(3) + "</li><li>" + gen.words(4) + "</li></ul>";
                break;
            case 1:
                s += "<!-- " + gen.words(3) + " -->";
                break;
            case 2:
                s += "<script>var x = \"" + gen.words(2) + "\";</script>";
                break;
            default:
                s += "<p>" + gen.words(6) + " <b>" + gen.word() + "</b> " + gen.words(5) +
                     " &amp; <a href=\"https://example.org/" + gen.word() + "\">" + gen.words(2) +
                     "</a> &mdash; " + gen.words(7) + ".</p>\n";
        }
        if (!marker_written && gen.below(3) == 0) {
            s += "<p>" + gen.word() + " " + marker + " " + gen.word() + "</p>";
            marker_written = true;
        }
    }
    if (!marker_written) s += std::string("<p>") + marker + "</p>";
    return s + "</div>";
}

}  // namespace bench
