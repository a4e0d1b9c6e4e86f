// export_opml and import_opml through the dispatcher.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <set>
#include <thread>
#include <tuple>

#include "support/file_limit.hpp"
#include "support/hostile_files.hpp"
#include "support/test_app.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;
namespace fs = std::filesystem;

namespace {

// Both outcomes come back as plain json, the counts on success and the error's value on failure,
// so a test can compare either with EXPECT_EQ. A failed import does not stop the test here; it
// shows up as a mismatch in the caller.
json import(TestApp& app, const fs::path& file, const std::string& def = "Imported") {
    auto r = app.call("import_opml", {{"path", file.string()}, {"defaultCategory", def}});
    if (!r) return r.error().value;
    return std::get<json>(*r);
}

// The path is the same on every call, so a second call in one test replaces the first document.
json import_text(TestApp& app, const std::string& xml, const std::string& def = "Imported") {
    fs::path file = app.dir() / "in.opml";
    write_file(file, xml);
    return import(app, file, def);
}

// "category|title|url|type|site|description" of every feed, sorted.
std::set<std::string> library(TestApp& app) {
    return app.state().database.with([](DbSlot& slot) {
        // COALESCE turns NULL into the empty text, so a feed with no site and one with an empty
        // site compare equal. The export and import round trip relies on this, because a NULL site
        // is exported as an empty attribute.
        auto st = std::get<repo::Db>(slot).prepare(
            "SELECT c.name, f.title, f.url, f.feed_type, COALESCE(f.site_url,''), "
            "COALESCE(f.description,'') FROM feeds f JOIN categories c ON c.id = f.category_id");
        // A set makes the comparison independent of row order, but rows equal in all six columns
        // would collapse into one entry.
        std::set<std::string> out;
        while (st->step().value_or(false))
            out.insert(st->text(0) + "|" + st->text(1) + "|" + st->text(2) + "|" + st->text(3) +
                       "|" + st->text(4) + "|" + st->text(5));
        return out;
    });
}

// Reads the table directly because the join in library() cannot show a category that has no feeds.
std::set<std::string> categories(TestApp& app) {
    return app.state().database.with([](DbSlot& slot) {
        auto st = std::get<repo::Db>(slot).prepare("SELECT name FROM categories");
        std::set<std::string> out;
        while (st->step().value_or(false)) out.insert(st->text(0));
        return out;
    });
}

// Tests compare the whole object, so an additional key in the answer would fail them as well as a
// wrong number.
json counts(int imported, int duplicates) {
    return {{"imported", imported}, {"duplicates", duplicates}};
}

}  // namespace

TEST(ExportOpml, WritesTheFileAndAnswersTheCount) {
    TestApp app;
    // f1 has no site or description and is a sitemap, and category 2 has no feeds; the checks
    // below depend on these three gaps.
    app.exec(
        "INSERT INTO categories (id, name, position) VALUES (1, 'A', 1), (2, 'Empty', 2);"
        "INSERT INTO feeds (category_id, title, url, site_url, feed_type) VALUES"
        " (1, 'f1', 'https://x/sitemap.xml', NULL, 'sitemap'), (1, 'f2', 'u2', 's', 'rss')");
    fs::path out = app.dir() / "out.opml";
    // The export has to replace a file that already exists, as the user may pick one in a save
    // dialog.
    write_file(out, "old");
    EXPECT_EQ(app.call_ok("export_opml", {{"path", out.string()}}), 2);
    std::string text = read_text(out);
    // A sitemap feed is written with type "rss", and the NULL site and description become empty
    // attributes instead of being left out.
    EXPECT_NE(text.find("<outline type=\"rss\" text=\"f1\" xmlUrl=\"https://x/sitemap.xml\" "
                        "htmlUrl=\"\" description=\"\"/>"),
              std::string::npos);
    EXPECT_EQ(text.find("Empty"), std::string::npos);
    // A category without feeds is left out of a full export, but asking for it by id writes an
    // empty outline and answers 0.
    EXPECT_EQ(app.call_ok("export_opml", {{"path", out.string()}, {"categoryId", 2}}), 0);
    EXPECT_NE(read_text(out).find("<outline text=\"Empty\">\n    </outline>"), std::string::npos);

    fs::path none = app.dir() / "none.opml";
    EXPECT_EQ(app.call_err("export_opml", {{"path", none.string()}, {"categoryId", 99}}),
              "Categoria non trovata.");
    // The unknown category must be noticed before the target is created, or an empty file would be
    // left behind.
    EXPECT_FALSE(fs::exists(none));
    EXPECT_TRUE(app.call_err("export_opml", {{"path", (app.dir() / "no/such/dir/x.opml").string()}})
                    .is_string());
}

TEST(ExportOpml, AFailedWriteLeavesTheOldFile) {
    TestApp app;
    app.exec("INSERT INTO categories (id, name) VALUES (1, 'A')");
    // Each url is over 100 characters long, so 300 feeds need more than 30,000 bytes, well past
    // the 8,192 byte limit set below. The write therefore starts and fails partway instead of
    // fitting.
    for (int i = 0; i < 300; ++i)
        app.exec("INSERT INTO feeds (category_id, title, url) VALUES (1, 't', 'https://example/" +
                 std::to_string(i) + "/" + std::string(100, 'x') + "')");
    fs::path out = app.dir() / "out" / "feeds.opml";
    write_file(out, "old");
    json error;
    {
        // The limit has its own block so that it covers the export alone and not the checks after
        // it.
        FileSizeLimit limit(8 * 1024);
        error = app.call_err("export_opml", {{"path", out.string()}});
    }
    EXPECT_FALSE(error.get<std::string>().empty());
    EXPECT_EQ(read_text(out), "old");
    // The export has this folder to itself, so one entry means only feeds.opml remains; a leftover
    // temporary file would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()),
              1);
}

TEST(ImportOpml, NamesInAnyCaseAndPrefixedElements) {
    TestApp app;
    // The folder is named by its text attribute, while the feed has no text and takes its name
    // from title. With no type given, the feed is stored as rss.
    EXPECT_EQ(import_text(app,
                          "<?xml version='1.0'?><OPML xmlns:o='urn:o'><o:BODY><Outline TEXT='Tech'>"
                          "<o:outline TITLE='A' XMLURL='https://a/'/></Outline></o:BODY></OPML>"),
              counts(1, 0));
    EXPECT_EQ(library(app), (std::set<std::string>{"Tech|A|https://a/|rss||"}));
}

TEST(ImportOpml, StructureAndDuplicates) {
    TestApp app;
    // 'imported' differs in case from the default category "Imported" that import_text passes, so
    // feeds without a folder must land in this row and not in a new one.
    app.exec(
        "INSERT INTO categories (name, position) VALUES ('imported', 1), ('Existing', 2);"
        "INSERT INTO feeds (category_id, title, url) VALUES (2, 'old', 'https://dup/')");
    json r = import_text(
        app,
        "<opml><body>"
        "<outline text='loose' xmlUrl='https://loose/'><outline text='kid' "
        "xmlUrl='https://kid/'/></outline>"
        "<outline text=' Outer '><outline text='Inner'><outline text='' xmlUrl=' https://deep/ ' "
        "htmlUrl=' https://site/ ' description=' about '/></outline></outline>"
        "<outline text='Nothing here'/>"
        "<outline text=''><outline text='no name' xmlUrl='https://noname/sitemap.xml'/></outline>"
        "<outline text='existing'><outline text='again' xmlUrl='  https://dup/'/>"
        "<outline text='twice' xmlUrl='https://loose/'/></outline>"
        "</body></opml>");
    EXPECT_EQ(r, counts(3, 2));
    // A feed in nested folders goes to the outermost one, here Outer. Values are trimmed, an empty
    // text falls back to the url as title, and a folder with an empty name sends its feeds to the
    // default category. The url ending in sitemap.xml is stored as a sitemap although the outline
    // gives no type.
    EXPECT_EQ(library(app), (std::set<std::string>{
                                "imported|loose|https://loose/|rss||",
                                "Outer|https://deep/|https://deep/|rss|https://site/|about",
                                "imported|no name|https://noname/sitemap.xml|sitemap||",
                                "Existing|old|https://dup/|rss||",
                            }));
    // Found again without regard to case; no category for the inner folder.
    EXPECT_EQ(categories(app),
              (std::set<std::string>{"imported", "Existing", "Outer", "Nothing here"}));
}

TEST(ImportOpml, ErrorsAreRecordsAndStoreNothing) {
    TestApp app;
    struct Case {
        const char* name;
        std::string xml;
        const char* kind;
    };
    // The last case holds a complete, valid folder and feed before the break, so the checks at the
    // end show that good outlines ahead of a parse error are not kept.
    const Case cases[] = {
        {"empty file", "", "no_body"},
        {"empty root", "<opml/>", "no_body"},
        {"malformed after good outlines",
         "<opml><body><outline text='C'><outline xmlUrl='https://a/'/></outline><outline text='x' ",
         "parse"},
    };
    for (const auto& c : cases) {
        json e = import_text(app, c.xml);
        ASSERT_TRUE(e.is_object()) << c.name << e;
        std::vector<std::string> keys;
        for (auto& [k, v] : e.items()) keys.push_back(k);
        // Comparing the full key list proves that the record has these two fields and no others.
        EXPECT_EQ(keys, (std::vector<std::string>{"kind", "message"})) << c.name;
        EXPECT_EQ(e["kind"], c.kind) << c.name << e;
    }
    // A body that is present but empty is a success with zero counts, unlike a missing body, which
    // is the no_body error.
    EXPECT_EQ(import_text(app, "<opml><body/></opml>"), counts(0, 0));
    json missing = import(app, app.dir() / "nope.opml");
    EXPECT_EQ(missing["kind"], "other");
    EXPECT_FALSE(missing["message"].get<std::string>().empty());
    // One app served all the imports above, so these two checks cover each of them. They also show
    // that the default category is not created when there is nothing to put in it.
    EXPECT_TRUE(library(app).empty());
    EXPECT_TRUE(categories(app).empty());
}

TEST(ImportOpml, ADatabaseFailureRollsEverythingBack) {
    TestApp app;
    app.exec(
        "CREATE TRIGGER boom BEFORE INSERT ON feeds WHEN NEW.url = 'https://boom/' "
        "BEGIN SELECT RAISE(ABORT, 'boom'); END");
    json e = import_text(app,
                         "<opml><body><outline text='New'><outline xmlUrl='https://ok/'/>"
                         "<outline xmlUrl='https://boom/'/></outline></body></opml>");
    EXPECT_EQ(e, (json{{"kind", "other"}, {"message", "boom"}}));
    EXPECT_TRUE(library(app).empty());
    EXPECT_TRUE(categories(app).empty());
}

TEST(ImportOpml, ALibraryThatFailedToOpenIsOther) {
    // The app is still built when its database file is not a database; the failure surfaces as an
    // error record when the command needs the library. The document itself is valid, so the error
    // can only come from there.
    TestApp app([](const fs::path& root) {
        write_file(root / "appdata" / "Varnholt" / "Tidemoor" / "feed_nook.db",
                   "not a database at all");
    });
    json e = import_text(app, "<opml><body/></opml>");
    EXPECT_EQ(e["kind"], "other");
    EXPECT_NE(e["message"].get<std::string>().find("file is not a database"), std::string::npos)
        << e;
}

TEST(ImportOpml, SucceedsBesideAWriterThatCommitsRepeatedly) {
    TestApp app;
    app.exec(
        "INSERT INTO categories (id, name) VALUES (1, 'R');"
        "INSERT INTO feeds (id, category_id, title, url) VALUES (1, 1, 'r', 'https://r/')");
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    // The writer has its own connection, so it competes with the import for SQLite's single write
    // lock and not just for the app's shared connection. An ASSERT that fails in here returns from
    // the lambda and ends only this thread.
    std::thread writer([&] {
        auto db = app.state().open_job_connection();
        ASSERT_TRUE(db.has_value());
        for (int i = 0; !stop; ++i) {
            auto tx = repo::Transaction::begin(*db);
            ASSERT_TRUE(tx.has_value());
            auto st = db->prepare("INSERT INTO articles (feed_id, guid) VALUES (1, ?1)");
            st->bind(1, "g" + std::to_string(i));
            ASSERT_TRUE(st->run().has_value());
            ASSERT_TRUE(tx->commit().has_value());
            // Counted after the commit succeeded, so the final check proves that the writer really
            // stored something.
            ++commits;
            // A refresh stores a feed at a time, between downloads.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::string xml = "<opml><body><outline text='C'>";
    for (int i = 0; i < 2000; ++i) xml += "<outline xmlUrl='https://f/" + std::to_string(i) + "'/>";
    xml += "</outline></body></opml>";
    for (int round = 0; round < 3; ++round) {
        json r = import_text(app, xml);
        // The first round stores all 2000 feeds; the later rounds find the same urls and must
        // report 2000 duplicates, with none lost or stored twice.
        EXPECT_EQ(r, counts(round == 0 ? 2000 : 0, round == 0 ? 0 : 2000)) << r;
    }
    // Must be set before the join, since the writer loops until it sees it.
    stop = true;
    writer.join();
    EXPECT_GT(commits.load(), 0);
}

TEST(ImportOpml, ExportThenImportGivesTheSameSet) {
    TestApp from;
    // The values hold what XML attributes must escape: &, <, both kinds of quote and a newline. A
    // parser turns a raw newline in an attribute into a space, so it survives only if written as a
    // character reference. The doubled apostrophes are SQL escapes for single ones.
    from.exec(
        "INSERT INTO categories (id, name, position) VALUES (1, 'Ünï & <co>', 1), (2, 'B', 2);"
        "INSERT INTO feeds (category_id, title, url, site_url, description, feed_type) VALUES"
        " (1, 'T \"q\" ''a''', 'https://a/?x=1&y=2', 'https://a/', 'line\nnext', 'rss'),"
        " (2, 'S', 'https://b/sitemap.xml', '', '', 'sitemap'), (2, 'P', 'https://c/', NULL, NULL, "
        "'rss')");
    fs::path file = from.dir() / "all.opml";
    ASSERT_EQ(from.call_ok("export_opml", {{"path", file.string()}}), 3);
    TestApp to;
    EXPECT_EQ(import(to, file), counts(3, 0));
    // The sitemap feed keeps its type although the export writes "rss" for it, because the import
    // recognises the url.
    EXPECT_EQ(library(to), library(from));
}

TEST(ImportOpml, SamplesOfOtherReadersImport) {
    fs::path corpora(TIDEMOOR_CORPORA);
    std::vector<fs::path> samples;
    // With an error code these calls report a missing or unreadable folder without throwing, so
    // the list just stays empty and the test is skipped.
    std::error_code ec;
    if (fs::is_directory(corpora, ec))
        for (auto it = fs::recursive_directory_iterator(corpora, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->path().extension() == ".opml") samples.push_back(it->path());
    if (samples.empty()) GTEST_SKIP() << "no OPML samples in the corpora (0 files)";
    std::cout << "[ OPML samples: " << samples.size() << " ]\n";
    for (const auto& s : samples) {
        // A new app for each sample keeps the feeds of one file from turning into duplicates in
        // the next.
        TestApp app;
        json r = import(app, s);
        // Only a success has this key, as error records carry kind and message. The number itself
        // is not checked, so a sample without feeds passes too.
        EXPECT_TRUE(r.contains("imported")) << s << ": " << r;
    }
}

TEST(ImportOpml, NewRowsTakeTheNextPositionsOfTheirLists) {
    TestApp app;
    app.exec(
        "INSERT INTO categories (id, name, position) VALUES (1, 'A', 5);"
        "INSERT INTO feeds (category_id, title, url, position) VALUES (1, 'old', 'https://old/', "
        "7)");
    EXPECT_EQ(
        import_text(app,
                    "<opml><body><outline text='a'><outline xmlUrl='https://1/'/>"
                    "<outline xmlUrl='https://old/'/><outline xmlUrl='https://2/'/></outline>"
                    "<outline text='B'/><outline text='C'><outline xmlUrl='https://3/'/></outline>"
                    "</body></opml>"),
        counts(3, 1));
    // Each row adds "name=position" and a space, which is why the expected strings end in a space.
    auto positions = [&](const std::string& sql) {
        return app.state().database.with([&](DbSlot& slot) {
            auto st = std::get<repo::Db>(slot).prepare(sql);
            std::string out;
            while (st->step().value_or(false)) out += st->text(0) + "=" + st->text(1) + " ";
            return out;
        });
    };
    // 'a' matches the existing A and leaves its position alone; B and C follow the highest
    // position, 5, as 6 and 7.
    EXPECT_EQ(positions("SELECT name, position FROM categories ORDER BY id"), "A=5 B=6 C=7 ");
    // In A the highest position is 7, so the new feeds get 8 and 9, and the duplicate between them
    // uses up no number. C had no feeds, so its first one starts at 1.
    EXPECT_EQ(positions("SELECT url, position FROM feeds ORDER BY id"),
              "https://old/=7 https://1/=8 https://2/=9 https://3/=1 ");
}

// Picking the open library (or one of its files, under any spelling) in the save dialog must
// not overwrite it: the export is refused before anything is written, as export_db refuses it.
TEST(ExportOpml, TheOpenLibraryIsRefusedWhateverTheSpelling) {
    TestApp app;
    app.exec(
        "INSERT INTO categories (id, name) VALUES (1, 'A');"
        "INSERT INTO feeds (category_id, title, url) VALUES (1, 'f', 'https://f/')");
    const fs::path live = app.state().db_file;
    // The write-ahead log must be there, because targets below name it directly and through links.
    ASSERT_TRUE(fs::exists(live.string() + "-wal"));
    fs::create_directory_symlink(live.parent_path(), app.dir() / "link");
    // A hard link is a second name for the same file and resolving its path does not lead back to
    // the original, so comparing resolved paths would miss it; the files' identity has to be
    // compared.
    fs::create_hard_link(live, app.dir() / "hard.db");
    fs::create_symlink(live, app.dir() / "sym.db");
    fs::create_symlink(live.string() + "-wal", app.dir() / "sym-wal");
    const std::string targets[] = {
        live.string(),
        live.string() + "-wal",
        live.string() + "-shm",
        (app.dir() / "link" / "feed_nook.db").string(),
        (app.dir() / "link" / "feed_nook.db-wal").string(),
        (live.parent_path() / "." / ".." / live.parent_path().filename() / "feed_nook.db").string(),
        (app.dir() / "hard.db").string(),
        (app.dir() / "sym.db").string(),
        (app.dir() / "sym-wal").string(),
    };
    for (const auto& t : targets) {
        EXPECT_EQ(app.call_err("export_opml", {{"path", t}}),
                  "destinazione non valida: è la libreria aperta o uno dei suoi file")
            << t;
        // Checked after each target, so a failure names the spelling that did the damage.
        EXPECT_EQ(library(app).size(), 1u) << t;
    }
    // SQLite answers a single 'ok' row when it finds nothing wrong, hence the count of 1.
    EXPECT_EQ(
        app.scalar("SELECT COUNT(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
    app.exec("INSERT INTO categories (name) VALUES ('still writable')");
    // The library opens again as a library.
    auto reopened = repo::open_existing_db(live);
    // This opens the file a second time from disk, so it does not rely on what the app's
    // connection has cached.
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message;
    EXPECT_TRUE(reopened->exec("SELECT COUNT(*) FROM feeds").has_value());
}

// Only a regular file (links followed) of at most 64 MiB is read, opened without blocking and
// before the library is locked: a pipe, a device or a folder is refused at once, even while
// another command holds the library, and the library stays untouched.
TEST(ImportOpml, OnlyRegularFilesOfASaneSizeAreRead) {
    TestApp app;
    const fs::path d = app.dir() / "files";
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does here.
    make_fifo(d / "pipe.opml");
    // One byte over the limit: 64 MiB is 67,108,864 bytes and the file has 67,108,865. Being
    // sparse, it takes up next to no disk space.
    make_sparse(d / "huge.opml", (64u << 20) + 1);
    fs::create_directories(d / "folder.opml");
    fs::create_symlink(d / "pipe.opml", d / "to-pipe.opml");
    // /dev/zero never reaches an end, so reading it until end of file would not finish.
    fs::create_symlink("/dev/zero", d / "to-zero.opml");
    write_file(d / "ok.opml",
               "<opml><body><outline text='C'><outline xmlUrl='https://ok/'/>"
               "</outline></body></opml>");
    fs::create_symlink(d / "ok.opml", d / "to-ok.opml");
    struct Case {
        fs::path file;
        std::string message;
    };
    const std::string not_regular = "file non valido: non è un file regolare";
    const Case cases[] = {
        {d / "pipe.opml", not_regular},
        {d / "to-pipe.opml", not_regular},
        {"/dev/zero", not_regular},
        {d / "to-zero.opml", not_regular},
        {d / "folder.opml", not_regular},
        {d / "huge.opml", "file troppo grande: il limite è 64 MiB"},
    };
    // The library is busy with another command meanwhile.
    std::promise<void> locked, release;
    // The thread stays inside with() until it is released, which keeps the library occupied for
    // the whole loop below.
    std::thread holder([&] {
        app.state().database.with([&](DbSlot&) {
            locked.set_value();
            release.get_future().wait();
        });
    });
    // Without this wait the first cases could run before the holder has the library, and would
    // prove nothing about a busy one.
    locked.get_future().wait();
    bool released = false;
    auto unblock = [&] {
        // A promise can be set only once and throws on a second try, so the exchange lets the
        // release happen on the first call alone, however often this runs.
        if (!std::exchange(released, true)) release.set_value();
        release_fifo(d / "pipe.opml");
    };
    for (const auto& c : cases) {
        auto r = call_without_waiting(app, "import_opml",
                                      {{"path", c.file.string()}, {"defaultCategory", "Imported"}},
                                      unblock);
        ASSERT_FALSE(r) << c.file;
        EXPECT_EQ(r.error().value, (json{{"kind", "other"}, {"message", c.message}})) << c.file;
    }
    // The holder has to be let go before the join and before library(), which needs the same slot
    // and would otherwise wait forever.
    if (!released) release.set_value();
    holder.join();
    EXPECT_TRUE(library(app).empty());
    EXPECT_TRUE(categories(app).empty());
    // A link to a regular file is accepted, and the import works again once the library is free.
    EXPECT_EQ(import(app, d / "to-ok.opml"), counts(1, 0));
}

// Files as other tools write them: HTML entity names, entities of an internal DTD, repeated
// attributes. Each unresolved value is the empty text and the import goes on.
TEST(ImportOpml, UndefinedEntitiesAndRepeatedAttributesImport) {
    TestApp app;
    // An unresolved entity empties the whole attribute, not just its own place, so "Caf&eacute;"
    // gives way to the title Cafe and "A&nbsp;B" to Plain. Of the repeated xmlUrl the first
    // counts. The second outline's url becomes empty, so it is not a feed and is counted neither
    // as imported nor as a duplicate.
    EXPECT_EQ(import_text(app,
                          "<?xml version='1.0'?><!DOCTYPE opml [<!ENTITY e 'boom'>]>"
                          "<opml><head><title>News&nbsp;&amp; more</title></head><body>"
                          "<outline text='Caf&eacute;' title='Cafe'>"
                          "<outline text='A&nbsp;B' title='Plain' xmlUrl='https://a/' "
                          "xmlUrl='https://twice/' description='&e;'/>"
                          "<outline text='C' text='D' xmlUrl='https://c/&bogus;'/>"
                          "</outline></body></opml>"),
              counts(1, 0));
    // The empty last field shows that the entity declared in the DTD is not expanded either: its
    // text 'boom' must not appear.
    EXPECT_EQ(library(app), (std::set<std::string>{"Cafe|Plain|https://a/|rss||"}));
}
