// JSON Feed 1.0 and 1.1 (https://jsonfeed.org/version/1.1).
//
// Read through nlohmann-json's SAX interface straight into the model: only the members the
// conversion reads are kept, everything else is dropped as it is parsed, so no document tree
// is ever built. Nesting past kMaxDepth ends the parse as an error.
#include <nlohmann/json.hpp>

#include "fetch/feed_date.hpp"
#include "fetch/feed_parser.hpp"
#include "fetch/url.hpp"
#include "text/text.hpp"

namespace tidemoor::fetch::detail {
namespace {

using nlohmann::json;

// Nothing real nests this deep (the XML reader stops at the same depth).
constexpr size_t kMaxDepth = 512;

// This text answers malformed JSON; the next one answers JSON that parses but has the wrong root
// or version. Nesting past the limit gets its own message in parse_json_feed.
constexpr std::string_view kUnreadable = "JSON non leggibile";
constexpr std::string_view kNotJsonFeed = "il documento JSON non è un JSON Feed";

// What the last key names, whichever object it stood in. Title and Url occur in more than one kind
// of object, so a Member has a meaning only together with the innermost Ctx.
enum class Member : uint8_t {
    Other,
    // of the feed
    Version,
    Title,
    Description,
    HomePageUrl,
    FeedUrl,
    Items,
    // of an item
    Id,
    Url,
    ExternalUrl,
    ContentHtml,
    ContentText,
    Summary,
    DatePublished,
    DateModified,
    Authors,
    Author,
    Tags,
    Attachments,
    // of a person
    Name,
};

// The kind of container being read, which decides how keys and values are taken. Person serves
// both an element of "authors" and the single "author"; close() tells them apart by the parent
// frame.
enum class Ctx : uint8_t { Feed, Items, Item, Authors, Person, Tags, Attachments, Attachment };

// Exact, case-sensitive match. An unknown key becomes Other, whose value is then ignored or
// skipped.
Member feed_member(std::string_view k) {
    if (k == "version") return Member::Version;
    if (k == "title") return Member::Title;
    if (k == "description") return Member::Description;
    if (k == "home_page_url") return Member::HomePageUrl;
    if (k == "feed_url") return Member::FeedUrl;
    if (k == "items") return Member::Items;
    return Member::Other;
}

Member item_member(std::string_view k) {
    if (k == "id") return Member::Id;
    if (k == "title") return Member::Title;
    if (k == "url") return Member::Url;
    if (k == "external_url") return Member::ExternalUrl;
    if (k == "content_html") return Member::ContentHtml;
    if (k == "content_text") return Member::ContentText;
    if (k == "summary") return Member::Summary;
    if (k == "date_published") return Member::DatePublished;
    if (k == "date_modified") return Member::DateModified;
    if (k == "authors") return Member::Authors;
    if (k == "author") return Member::Author;
    if (k == "tags") return Member::Tags;
    if (k == "attachments") return Member::Attachments;
    return Member::Other;
}

// One item as read so far. As in a parsed document, a member given twice counts with its
// last value; a member of the wrong type counts as absent.
struct ItemState {
    // Not optional, unlike the texts below: an absent id and an id of the wrong type both end as
    // the empty string.
    std::string id;
    std::optional<std::string> title, url, external_url, content_html, content_text, summary,
        date_published, date_modified;
    bool authors_is_array = false;
    std::vector<Person> authors;     // of "authors"
    std::optional<Person> author;    // the single "author" of version 1.0
    std::vector<Category> tags;      // of "tags"
    std::vector<MediaObject> media;  // of "attachments"
};

// A state machine driven by the parser's callbacks. key() notes the member, then scalar() or
// open() applies the value that follows, and close() hands a finished person, attachment or item
// to its parent. Every callback returns true to go on; returning false ends the parse.
class FeedReader {
  public:
    // Both arguments are kept by reference and must outlive the reader. Entries, title and
    // description are written into the feed during the parse, so a failed parse leaves it half
    // filled.
    FeedReader(const ParseOptions& options, Feed& feed) : options_(options), feed_(feed) {}

    enum class Root : uint8_t { None, Object, Other };
    Root root = Root::None;
    bool too_deep = false;
    std::optional<std::string> version, home_page_url, feed_url;
    bool items_is_array = false;  // the last "items" member is an array

    // The SAX interface of nlohmann-json.
    bool null() { return scalar(nullptr, nullptr); }
    bool boolean(bool) { return scalar(nullptr, nullptr); }
    // Numbers are turned into text because an item's id may be one: 17 becomes "17". Elsewhere a
    // number counts as a value of the wrong type.
    bool number_integer(json::number_integer_t v) {
        const std::string s = std::to_string(v);
        return scalar(nullptr, &s);
    }
    bool number_unsigned(json::number_unsigned_t v) {
        const std::string s = std::to_string(v);
        return scalar(nullptr, &s);
    }
    bool number_float(json::number_float_t v, const std::string&) {
        // The library's own formatting gives the short form, 1.5 as "1.5", where std::to_string
        // would give "1.500000" and so a different id.
        const std::string s = json(v).dump();
        return scalar(nullptr, &s);
    }
    // The parser passes its buffer as a mutable reference, so the text can be moved into the model
    // instead of copied.
    bool string(std::string& v) { return scalar(&v, nullptr); }
    bool binary(json::binary_t&) { return scalar(nullptr, nullptr); }
    bool start_object(size_t) { return open(true); }
    bool start_array(size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& k) {
        // Within a skipped container frames_.back() still names the enclosing one, so a key there
        // would be matched against the wrong set of names.
        if (skip_ > 0 || frames_.empty()) return true;
        switch (frames_.back()) {
            case Ctx::Feed:
                member_ = feed_member(k);
                break;
            case Ctx::Item:
                member_ = item_member(k);
                break;
            case Ctx::Person:
                member_ = k == "name" ? Member::Name : Member::Other;
                break;
            case Ctx::Attachment:
                member_ = k == "url" ? Member::Url : Member::Other;
                break;
            default:
                member_ = Member::Other;
        }
        return true;
    }
    // Stops the parse without throwing; sax_parse then answers false and the details of the error
    // are dropped.
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    const ParseOptions& options_;
    Feed& feed_;
    // After each successful open or close, depth_ equals frames_.size() + skip_. In
    // {"items":[{"x":{"y":[]}}]} the innermost array has the frames Feed, Items and Item, skip_ 2
    // and depth_ 5.
    std::vector<Ctx> frames_;  // the containers being read, outermost first
    size_t depth_ = 0;         // every open container, read or skipped
    size_t skip_ = 0;          // open containers being dropped unread
    // Set by key() and used by the next value. It means nothing inside arrays, where the frame
    // alone decides.
    Member member_ = Member::Other;
    // One scratch object of each kind is enough: a container inside a person or an attachment is
    // skipped, and items do not nest, so two of a kind are never open at once.
    ItemState item_;
    Person person_;
    MediaObject attachment_;
    // These belong to the reader, not to ItemState, so starting a new item does not reset them.
    ListBudget tags_, authors_, media_;

    // A null pointer means a value of the wrong type. The empty result overwrites an earlier
    // value, so "title":"A" followed by "title":null leaves no title.
    static std::optional<std::string> take(std::string* s) {
        if (!s) return std::nullopt;
        return std::move(*s);
    }

    // A value that is no container: `s` for a string, `number` for a number's text.
    bool scalar(std::string* s, const std::string* number) {
        if (skip_ > 0) return true;
        // With nothing skipped and no frame open, this scalar is the whole document, as in a bare
        // 42.
        if (frames_.empty()) {
            root = Root::Other;
            return true;
        }
        switch (frames_.back()) {
            case Ctx::Feed:
                feed_value(s);
                break;
            case Ctx::Item:
                item_value(s, number);
                break;
            case Ctx::Person:
                if (member_ == Member::Name) person_.name = take(s);
                break;
            case Ctx::Attachment:
                // The base is the feed_url of the options, not the document's own "feed_url"
                // member, which may come later or not at all.
                if (member_ == Member::Url)
                    attachment_.url =
                        s ? std::optional(resolve_url(options_.feed_url, *s)) : std::nullopt;
                break;
            case Ctx::Tags:
                // The string test comes first, so a number or null among the tags takes nothing
                // from the budget.
                if (s && tags_.take()) item_.tags.push_back(Category{std::move(*s), {}, {}});
                break;
            default:  // a scalar where an item, a person or an attachment belongs
                break;
        }
        return true;
    }

    void feed_value(std::string* s) {
        switch (member_) {
            case Member::Version:
                version = take(s);
                break;
            case Member::Title:
                feed_.title = take(s);
                break;
            case Member::Description:
                feed_.description = take(s);
                break;
            case Member::HomePageUrl:
                home_page_url = take(s);
                break;
            case Member::FeedUrl:
                feed_url = take(s);
                break;
            case Member::Items:
                items_is_array = false;
                break;
            default:
                break;
        }
    }

    void item_value(std::string* s, const std::string* number) {
        ItemState& it = item_;
        switch (member_) {
            // Version 1.0 feeds in the wild use numbers; the id is their text.
            case Member::Id:
                // A string wins, then a number's text; null, a boolean or a container gives the
                // empty string and erases an earlier id.
                it.id = s ? std::move(*s) : number ? *number : std::string();
                break;
            case Member::Title:
                it.title = take(s);
                break;
            case Member::Url:
                it.url = take(s);
                break;
            case Member::ExternalUrl:
                it.external_url = take(s);
                break;
            case Member::ContentHtml:
                it.content_html = take(s);
                break;
            case Member::ContentText:
                it.content_text = take(s);
                break;
            case Member::Summary:
                it.summary = take(s);
                break;
            case Member::DatePublished:
                it.date_published = take(s);
                break;
            case Member::DateModified:
                it.date_modified = take(s);
                break;
            case Member::Authors:
                // open_in_item() also comes through here with null arguments, so an array given a
                // second time replaces the first instead of adding to it.
                it.authors_is_array = false;
                it.authors.clear();
                break;
            case Member::Author:
                it.author.reset();
                break;
            case Member::Tags:
                it.tags.clear();
                break;
            case Member::Attachments:
                it.media.clear();
                break;
            default:
                break;
        }
    }

    // Starts the count at the container just opened. Nested ones raise it, and the close that
    // brings it back to 0 ends the skipping.
    void skip() { skip_ = 1; }

    bool open(bool object) {
        // Skipped containers count too, so deep nesting under an unknown key is also stopped.
        // Level 512 is accepted, level 513 ends the parse.
        if (++depth_ > kMaxDepth) {
            too_deep = true;
            return false;
        }
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        if (frames_.empty()) {
            // A root array is skipped rather than refused at once, so the rest is still checked
            // for syntax and the caller can tell malformed JSON from JSON of another kind.
            if (!object || root != Root::None) {
                root = Root::Other;
                skip();
                return true;
            }
            root = Root::Object;
            frames_.push_back(Ctx::Feed);
            return true;
        }
        switch (frames_.back()) {
            case Ctx::Feed:
                // A container where a text belongs counts as the member's absence.
                if (member_ == Member::Items) {
                    items_is_array = !object;
                    if (!object) {
                        frames_.push_back(Ctx::Items);
                        return true;
                    }
                } else {
                    feed_value(nullptr);
                }
                skip();
                return true;
            case Ctx::Items:
                if (!object) break;  // anything but an object is no item
                // Counted before the limit is tested: with a limit of 2 and five item objects,
                // entry_count is 5 and entries holds 2.
                ++feed_.entry_count;
                // Items past the limit are only counted: nothing of them is kept.
                if (options_.max_entries && feed_.entries.size() >= options_.max_entries) break;
                item_ = ItemState{};
                frames_.push_back(Ctx::Item);
                return true;
            case Ctx::Item:
                return open_in_item(object);
            case Ctx::Authors:
                if (!object) break;
                person_ = Person{};
                frames_.push_back(Ctx::Person);
                return true;
            case Ctx::Attachments:
                if (!object) break;
                attachment_ = MediaObject{};
                frames_.push_back(Ctx::Attachment);
                return true;
            case Ctx::Person:
                // A container as the name erases a name read earlier in the same person, as a
                // scalar of the wrong type would.
                if (member_ == Member::Name) person_.name.reset();
                break;
            case Ctx::Attachment:
                if (member_ == Member::Url) attachment_.url.reset();
                break;
            default:
                break;
        }
        skip();
        return true;
    }

    bool open_in_item(bool object) {
        ItemState& it = item_;
        switch (member_) {
            case Member::Authors:
                // Must run before the flag is set below, since it clears both the list and
                // authors_is_array.
                item_value(nullptr, nullptr);
                if (object) break;
                it.authors_is_array = true;
                frames_.push_back(Ctx::Authors);
                return true;
            case Member::Author:
                it.author.reset();
                // An array under "author" is skipped, and the reset above has already removed any
                // earlier author.
                if (!object) break;
                person_ = Person{};
                frames_.push_back(Ctx::Person);
                return true;
            case Member::Tags:
            case Member::Attachments:
                item_value(nullptr, nullptr);
                if (object) break;
                // item_value() leaves member_ as it was, so it still tells which of the two arrays
                // was opened.
                frames_.push_back(member_ == Member::Tags ? Ctx::Tags : Ctx::Attachments);
                return true;
            default:
                item_value(nullptr, nullptr);
                break;
        }
        skip();
        return true;
    }

    bool close() {
        --depth_;
        // A skipped container never had a frame, so its close must not pop one.
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        if (frames_.empty()) return true;
        const Ctx done = frames_.back();
        frames_.pop_back();
        // Read after the pop, so it is the frame that held the finished container. For a person it
        // is either Authors or Item.
        const Ctx parent = frames_.empty() ? Ctx::Feed : frames_.back();
        switch (done) {
            case Ctx::Item:
                // An item becomes an entry only when its object closes, because members may come
                // in any order and finish_item() chooses among them.
                feed_.entries.push_back(finish_item());
                break;
            case Ctx::Person:
                if (parent == Ctx::Authors) {
                    if (authors_.take()) item_.authors.push_back(std::move(person_));
                } else {
                    item_.author = std::move(person_);
                }
                break;
            case Ctx::Attachment:
                if (media_.take()) item_.media.push_back(std::move(attachment_));
                break;
            default:
                break;
        }
        // The container was the value of the member now ended; what follows is a new key.
        member_ = Member::Other;
        return true;
    }

    Entry finish_item() {
        ItemState& it = item_;
        const std::string& base = options_.feed_url;
        Entry e;
        e.id = std::move(it.id);
        e.title = std::move(it.title);
        // Trimming only decides whether the address is blank; resolve_url() gets the text as it
        // was read.
        if (it.url && !text::trim(*it.url).empty())
            e.links.push_back(Link{resolve_url(base, *it.url), std::nullopt});
        if (it.external_url && !text::trim(*it.external_url).empty())
            e.links.push_back(Link{resolve_url(base, *it.external_url), "related"});
        // Presence decides, not length: an empty content_html string still wins over a filled
        // content_text.
        if (it.content_html)
            e.content = Content{std::move(it.content_html)};
        else if (it.content_text)
            e.content = Content{std::move(it.content_text)};
        e.summary = std::move(it.summary);
        // A date that does not parse leaves the field without a value.
        if (it.date_published) e.published = parse_feed_date(*it.date_published);
        if (it.date_modified) e.updated = parse_feed_date(*it.date_modified);
        // An "authors" array outranks "author" even when it is empty, so "authors":[] beside a
        // filled "author" gives an entry with no authors.
        if (it.authors_is_array)
            e.authors = std::move(it.authors);
        else if (it.author)
            e.authors.push_back(std::move(*it.author));
        e.categories = std::move(it.tags);
        e.media = std::move(it.media);
        // A moved-from optional still tests as filled, so the state is replaced whole and no
        // leftovers pass for members of a later item.
        it = ItemState{};
        return e;
    }
};

// The address is compared by prefix, so versions 1 and 1.1 both pass, with or without an items
// array. The bare numbers must be strings, since a JSON number leaves the version empty.
bool is_jsonfeed_version(const std::optional<std::string>& version, bool has_items) {
    if (!version) return false;
    if (version->starts_with("https://jsonfeed.org/version/1") ||
        version->starts_with("http://jsonfeed.org/version/1"))
        return true;
    // Some generators write the bare number; with an items array that is still a feed.
    return has_items && (*version == "1" || *version == "1.0" || *version == "1.1");
}

}  // namespace

std::expected<Feed, std::string> parse_json_feed(std::string_view text,
                                                 const ParseOptions& options) {
    Feed feed;
    feed.format = FeedFormat::JsonFeed;
    FeedReader reader(options, feed);
    // By default sax_parse also demands the end of input after the root value, so trailing text
    // makes the read fail.
    const bool read = json::sax_parse(text.begin(), text.end(), &reader);
    // Tested before the general failure: passing the depth limit also makes sax_parse answer
    // false, and the reader would get the less exact message.
    if (reader.too_deep)
        return std::unexpected("JSON annidato oltre " + std::to_string(kMaxDepth) + " livelli");
    if (!read) return std::unexpected(std::string(kUnreadable));
    if (reader.root != FeedReader::Root::Object) return std::unexpected(std::string(kNotJsonFeed));
    // Only the version tells a JSON Feed from any other JSON answer.
    if (!is_jsonfeed_version(reader.version, reader.items_is_array))
        return std::unexpected(std::string(kNotJsonFeed));

    // These links are added after the parse because both members are held in the reader until the
    // version has been accepted. The home page comes first, without a relation, then "self".
    const std::string& base = options.feed_url;
    if (auto& u = reader.home_page_url; u && !text::trim(*u).empty())
        feed.links.push_back(Link{resolve_url(base, *u), std::nullopt});
    if (auto& u = reader.feed_url; u && !text::trim(*u).empty())
        feed.links.push_back(Link{resolve_url(base, *u), "self"});
    return feed;
}

}  // namespace tidemoor::fetch::detail
