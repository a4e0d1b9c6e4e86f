/*
 * Stores a parsed outline tree as categories and feeds within one transaction. store_steps turns
 * each outline directly in the body into a category lookup and a run of store_feed calls, with
 * deeper folders flattened. The finder and store_feed write through one shared appender, and the
 * counts build up along the way. A duplicate address is counted and passed over, while any other
 * error ends the import and goes up to the caller.
 */
#include "opml/opml_import.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <unordered_map>

#include "platform/expected.hpp"
#include "repo/tree.hpp"
#include "sitemap/recognize.hpp"
#include "text/text.hpp"

namespace tidemoor::opml {

using repo::Db;
using repo::DbResult;

namespace {

std::string unicode_lower(std::string_view s) {
    std::string out;
    // The root locale keeps the keys independent of the user's language; under Turkish rules "I"
    // would become a dotless i and stop matching.
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// Category lookup by lower-cased name, loaded once: an import of many folders stays linear.
class CategoryFinder {
  public:
    CategoryFinder(Db& db, repo::TreeAppender& append) : db_(db), append_(append) {}
    DbResult<int64_t> find_or_create(std::string_view name) {
        // A failed read leaves loaded_ false, so the next call tries again instead of working with
        // an empty map.
        if (!loaded_) {
            auto categories = repo::list_categories(db_);
            if (!categories) return pass_error(categories);
            // The first in list order wins.
            for (const auto& c : *categories) by_name_.try_emplace(unicode_lower(c.name), c.id);
            loaded_ = true;
        }
        std::string key = unicode_lower(name);
        if (auto it = by_name_.find(key); it != by_name_.end()) return it->second;
        auto id = append_.category(name);
        if (!id) return id;
        // The new name goes into the map at once, so "News" and a later "news" in the same file
        // share one category, spelled as it came first.
        by_name_.emplace(std::move(key), *id);
        return id;
    }

  private:
    Db& db_;
    repo::TreeAppender& append_;
    bool loaded_ = false;
    std::unordered_map<std::string, int64_t> by_name_;
};

DbResult<void> store_feed(repo::TreeAppender& append, const OpmlOutline& o, int64_t category,
                          ImportCounts& counts) {
    // Held to the lengths of outside input (a 50 MB text is no title).
    const std::string url(text::bounded_address(o.xml_url));
    // Trimming comes before the cut, so leading blanks do not use up the allowed length. A title
    // of blanks alone falls back to the address.
    std::string title(text::bounded_title(text::trim(o.text)));
    if (title.empty()) title = text::bounded_title(url);
    auto type = sitemap::is_sitemap_url(url) ? sitemap::kFeedTypeSitemap : sitemap::kFeedTypeRss;
    auto id = append.feed(category, title, url, type);
    if (!id) {
        // The address is already in the library, or came earlier in the same file.
        if (id.error().message.find("UNIQUE") != std::string::npos) {
            // Returning success lets the loop in store_steps go on; the details of this outline
            // are not written. The case is told apart by the word UNIQUE in the error text, so it
            // depends on the database's wording.
            ++counts.duplicates;
            return {};
        }
        return pass_error(id);
    }
    if (auto r = append.feed_details(*id, text::bounded_address(o.html_url),
                                     text::bounded_description(text::trim(o.description)));
        !r)
        return r;
    ++counts.imported;
    return {};
}

DbResult<ImportCounts> store_steps(Db& db, const OpmlDocument& doc, const std::string& def) {
    ImportCounts counts;
    repo::TreeAppender append(db);
    CategoryFinder categories(db, append);
    for (size_t top : doc.nodes[0].children) {
        const OpmlOutline& o = doc.nodes[top];
        std::vector<size_t> feeds;
        std::string name;
        if (o.is_feed()) {
            feeds.push_back(top);  // its own children are not imported
            name = def;
        } else {
            // Names of inner folders are lost: a feed in "Linux" inside "Tech" lands in "Tech".
            feeds = feeds_below(doc, top);
            name = text::bounded_title(text::trim(o.text));
            if (name.empty()) name = def;
        }
        // This runs even when the folder holds no feeds, so an empty folder still gets its
        // category.
        auto category = categories.find_or_create(name);
        if (!category) return pass_error(category);
        for (size_t f : feeds)
            if (auto r = store_feed(append, doc.nodes[f], *category, counts); !r)
                return pass_error(r);
    }
    return counts;
}

}  // namespace

DbResult<int64_t> find_or_create_category(Db& db, std::string_view name) {
    repo::TreeAppender append(db);
    // The finder lives for this one call and so reads the whole category list each time; for many
    // names, keep one finder as store_steps does.
    return CategoryFinder(db, append).find_or_create(name);
}

DbResult<ImportCounts> store_outlines(Db& db, const OpmlDocument& doc,
                                      const std::string& default_category) {
    return repo::in_transaction(db, [&](Db& d) { return store_steps(d, doc, default_category); });
}

}  // namespace tidemoor::opml
