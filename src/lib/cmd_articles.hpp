#pragma once
// Article list, reading and marking commands.
#include <string>
#include <vector>

#include "lib/command.hpp"
#include "repo/article_marks.hpp"
#include "repo/articles_list.hpp"

namespace tidemoor::cmd {

// Appends rows in the compact form of the list answer, one array per row:
// [id, feedId, title, url, author, published, flags, highlightColor], flags = 1 read + 2 pinned.
class ArticleRowEncoder {
  public:
    explicit ArticleRowEncoder(std::string& out);
    ArticleRowEncoder(const ArticleRowEncoder&) = delete;
    ArticleRowEncoder& operator=(const ArticleRowEncoder&) = delete;
    void add(const repo::ArticleRowView& row);

  private:
    void string(std::string_view s);
    std::string& out_;
    // nlohmann's own escaping (invalid UTF-8 replaced), writing straight into `out_`; one
    // string value is reused for every field.
    nlohmann::detail::serializer<json> serializer_;
    json scratch_;
};

// Appends rows as the compact list answer: "[", the rows' arrays separated by ",", "]".
class ArticleRowsWriter {
  public:
    explicit ArticleRowsWriter(std::string& out);
    void add(const repo::ArticleRowView& row);
    // Closes the list; the writer is done afterwards.
    void finish();

  private:
    std::string& out_;
    ArticleRowEncoder encoder_;
    bool first_ = true;
};

// {id, feedId, title, url, author, published, content, isRead, isPinned, highlightColor,
// categories, tags}
json article_json(const repo::Article& a);

CmdResult load_articles(AppState& state, const Args& args);
CmdResult get_article(AppState& state, const Args& args);
CmdResult set_articles_read(AppState& state, const Args& args);
CmdResult set_articles_pinned(AppState& state, const Args& args);
CmdResult set_articles_highlight(AppState& state, const Args& args);
CmdResult mark_feed_read(AppState& state, const Args& args);

}  // namespace tidemoor::cmd
