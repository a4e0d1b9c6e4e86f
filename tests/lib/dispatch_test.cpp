/*
 * Checks the path a front-end call takes: a command name and a JSON text go into dispatch, the
 * arguments are decoded by key, the command runs against the application state, and one reply
 * callback receives a success flag and JSON text. Decoding is tested alone through a table of
 * rows, the rest through a test application whose host records the title, exit code and events.
 * The two concurrency tests first bring the slow work to a standstill, then send commands that
 * must still answer, then release the slow work and collect its answers. That order matters:
 * without the standstill the quick answers would prove nothing.
 */
#include "lib/dispatch.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "support/silent_server.hpp"
#include "support/test_app.hpp"
#include "support/test_server.hpp"

using namespace tidemoor;
using tidemoor::testing::TestApp;

namespace {

// Selects one of the seven readers of Args. The readers return different types, so a table can
// name one only through a value like this. A new reader needs an enumerator, a case in decode and
// perhaps a branch in pack.
enum class Kind { Text, OptText, Int, OptInt, Bool, IntList, Filters };

// Decodes `key` of `args` as `kind`; answers the value as JSON, or the error text.
std::pair<bool, json> decode(Kind kind, const char* args_text, const char* key = "k") {
    json args = json::parse(args_text);
    // Args receives the address of args, so args is declared first and lives until decode returns.
    // The command name serves only the error texts here.
    Args a("cmd_x", &args);
    auto pack = [](auto r) -> std::pair<bool, json> {
        // The error is carried as JSON already, so a failure goes back as it is and both outcomes
        // share one return type.
        if (!r) return {false, r.error().value};
        using T = std::decay_t<decltype(*r)>;
        // The branches are chosen at compile time because each is valid for some types only: a
        // plain integer has no name or extensions, and a string cannot be dereferenced twice.
        if constexpr (std::is_same_v<T, std::vector<FileFilter>>) {
            json out = json::array();
            // A filter becomes a pair of its name and its extensions, so the row "filters" yields
            // [["OPML",["opml","xml"]]]. Its extra key x is dropped by the decoder and does not
            // show up.
            for (auto& f : *r) out.push_back({f.name, f.extensions});
            return {true, out};
        } else if constexpr (std::is_same_v<T, std::optional<std::string>> ||
                             std::is_same_v<T, std::optional<int64_t>>) {
            // The first dereference opens the result, the second the optional inside it. An empty
            // optional is a success with the value null, which keeps it apart from a failed
            // decode.
            return {true, *r ? json(**r) : json(nullptr)};
        } else {
            return {true, json(*r)};
        }
    };
    switch (kind) {
        case Kind::Text:
            return pack(a.text(key));
        case Kind::OptText:
            return pack(a.optional_text(key));
        case Kind::Int:
            return pack(a.integer(key));
        case Kind::OptInt:
            return pack(a.optional_integer(key));
        case Kind::Bool:
            return pack(a.boolean(key));
        case Kind::IntList:
            return pack(a.integer_list(key));
        case Kind::Filters:
            return pack(a.filter_list(key));
    }
    // Each enumerator returns inside the switch; this only gives the function a result for a value
    // outside the enumeration.
    return {false, nullptr};
}

}  // namespace

TEST(Args, DecodingRules) {
    struct Case {
        const char* name;
        Kind kind;
        const char* args;
        bool ok;
        // Error texts are JSON strings too, hence the quotes inside the raw literals: this field
        // is parsed before it is compared.
        const char* expected;  // the value's JSON, or the error text
    };
    // Rows come in groups that mark a border. 9223372036854775807 is the largest i64 and passes;
    // one more is an invalid value, not an invalid type. 1.0 and 1e3 are refused although they are
    // whole, and 1e3 is reported as 1000.0. A missing required key and a null have different
    // errors, while for the optional readers both give null. A bad list element is reported under
    // the key of the list, without its position.
    const Case cases[] = {
        {"text", Kind::Text, R"({"k":"v"})", true, R"("v")"},
        {"text missing", Kind::Text, R"({})", false,
         R"("invalid args `k` for command `cmd_x`: command cmd_x missing required key k")"},
        {"text null", Kind::Text, R"({"k":null})", false,
         R"("invalid args `k` for command `cmd_x`: invalid type: null, expected a string")"},
        {"text number", Kind::Text, R"({"k":1})", false,
         R"("invalid args `k` for command `cmd_x`: invalid type: integer `1`, expected a string")"},
        {"optional text missing", Kind::OptText, R"({})", true, "null"},
        {"optional text null", Kind::OptText, R"({"k":null})", true, "null"},
        {"optional text wrong type", Kind::OptText, R"({"k":false})", false,
         R"("invalid args `k` for command `cmd_x`: invalid type: boolean `false`, expected a string")"},
        {"integer", Kind::Int, R"({"k":-42})", true, "-42"},
        {"integer max", Kind::Int, R"({"k":9223372036854775807})", true, "9223372036854775807"},
        {"integer min", Kind::Int, R"({"k":-9223372036854775808})", true, "-9223372036854775808"},
        {"integer above i64", Kind::Int, R"({"k":9223372036854775808})", false,
         R"("invalid args `k` for command `cmd_x`: invalid value: integer `9223372036854775808`, expected i64")"},
        {"integer with fraction", Kind::Int, R"({"k":1.5})", false,
         R"("invalid args `k` for command `cmd_x`: invalid type: floating point `1.5`, expected i64")"},
        {"integer written 1.0", Kind::Int, R"({"k":1.0})", false,
         R"("invalid args `k` for command `cmd_x`: invalid type: floating point `1.0`, expected i64")"},
        {"integer with exponent", Kind::Int, R"({"k":1e3})", false,
         R"("invalid args `k` for command `cmd_x`: invalid type: floating point `1000.0`, expected i64")"},
        {"quoted integer", Kind::Int, R"({"k":"7"})", false,
         R"("invalid args `k` for command `cmd_x`: invalid type: string \"7\", expected i64")"},
        {"optional integer null", Kind::OptInt, R"({"k":null})", true, "null"},
        {"optional integer missing", Kind::OptInt, R"({"other":1})", true, "null"},
        {"optional integer fraction", Kind::OptInt, R"({"k":1.5})", false,
         R"("invalid args `k` for command `cmd_x`: invalid type: floating point `1.5`, expected i64")"},
        {"boolean", Kind::Bool, R"({"k":true})", true, "true"},
        {"boolean as 1", Kind::Bool, R"({"k":1})", false,
         R"("invalid args `k` for command `cmd_x`: invalid type: integer `1`, expected a boolean")"},
        {"boolean as text", Kind::Bool, R"({"k":"true"})", false,
         R"("invalid args `k` for command `cmd_x`: invalid type: string \"true\", expected a boolean")"},
        {"integer list", Kind::IntList, R"({"k":[1,-2,3]})", true, "[1,-2,3]"},
        {"empty list", Kind::IntList, R"({"k":[]})", true, "[]"},
        {"list with a quoted number", Kind::IntList, R"({"k":[1,"2"]})", false,
         R"("invalid args `k` for command `cmd_x`: invalid type: string \"2\", expected i64")"},
        {"list null", Kind::IntList, R"({"k":null})", false,
         R"("invalid args `k` for command `cmd_x`: invalid type: null, expected a sequence")"},
        {"filters", Kind::Filters, R"({"k":[{"name":"OPML","extensions":["opml","xml"],"x":1}]})",
         true, R"([["OPML",["opml","xml"]]])"},
        {"filter without extensions", Kind::Filters, R"({"k":[{"name":"OPML"}]})", false,
         R"("invalid args `k` for command `cmd_x`: missing field `extensions`")"},
        {"filter without name", Kind::Filters, R"({"k":[{"extensions":[]}]})", false,
         R"("invalid args `k` for command `cmd_x`: missing field `name`")"},
    };
    for (const auto& c : cases) {
        auto [ok, value] = decode(c.kind, c.args);
        EXPECT_EQ(ok, c.ok) << c.name;
        // Comparing the dumped texts keeps 1 and 1.0 apart, which could count as equal when
        // compared as JSON numbers. Parsing the expected text first removes differences of
        // spacing.
        EXPECT_EQ(value.dump(), json::parse(c.expected).dump()) << c.name;
    }
}

TEST(Dispatch, NamesMatchExactly) {
    TestApp app;
    EXPECT_EQ(command_table().size(), 51u);
    // The set drops repeated names, so the same 51 here as for the table shows that no two
    // commands share a name. Adding or removing a command means changing both numbers.
    std::set<std::string> names;
    for (auto& c : command_table()) names.insert(c.name);
    EXPECT_EQ(names.size(), 51u);
    // The version is spelled out here and in the next two tests, so a new version number needs all
    // of them changed.
    EXPECT_EQ(app.call_ok("app_version"), "0.31.0");
    EXPECT_EQ(app.call_err("APP_VERSION"), "Command APP_VERSION not found");
    // Names are not trimmed: the text has two spaces, one from the name and one from the message.
    // The empty name below also leaves two, with nothing between them.
    EXPECT_EQ(app.call_err("app_version "), "Command app_version  not found");
    EXPECT_EQ(app.call_err(""), "Command  not found");
}

TEST(Dispatch, ExtraKeysAreIgnoredAndTheFirstBadArgumentDecides) {
    TestApp app;
    EXPECT_EQ(app.call_ok("app_version", {{"x", 1}}), "0.31.0");
    // A command with nothing to return answers null, and the array under the unknown key x does
    // not disturb the decoding of title.
    EXPECT_EQ(app.call_ok("set_window_title", {{"title", "T"}, {"x", {1, 2}}}), nullptr);
    EXPECT_EQ(app.host().title, "T");
    EXPECT_EQ(app.call_err("set_window_title", {{"title", 3}}),
              "invalid args `title` for command `set_window_title`: invalid type: integer `3`, "
              "expected a string");
}

TEST(Dispatch, AnswersArriveThroughTheReplyOnceAndNeverBlockTheCaller) {
    TestApp app;
    // Here text is the raw reply, still encoded as JSON, so a string arrives with its quotes,
    // unlike the decoded value that call_ok gives.
    struct Answer {
        bool ok;
        std::string text;
    };
    auto call = [&](std::string name, std::string args) {
        // A promise cannot be copied, so a callback holding it directly could not be either. The
        // shared pointer also keeps it alive for as long as the callback exists. A second answer
        // would make set_value throw.
        auto p = std::make_shared<std::promise<Answer>>();
        auto f = p->get_future();
        dispatch(app.state(), name, args, [p](bool ok, std::string text) {
            p->set_value({ok, std::move(text)});
        });
        return f.get();
    };
    auto v = call("app_version", "{}");
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.text, "\"0.31.0\"");
    // An empty argument text is accepted for a command that needs no arguments, whereas the
    // malformed text further down is an error.
    auto none = call("app_version", "");
    EXPECT_TRUE(none.ok);
    auto unknown = call("nope", "{}");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.text, "\"Command nope not found\"");
    auto bad_json = call("set_window_title", "{not json");
    EXPECT_FALSE(bad_json.ok);
    // In the raw literal the escape reaches the JSON parser as six characters; the host must then
    // receive the decoded letter in UTF-8.
    auto title = call("set_window_title", R"({"title":"caf\u00e9"})");
    EXPECT_TRUE(title.ok);
    EXPECT_EQ(title.text, "null");
    EXPECT_EQ(app.host().title, "café");
}

TEST(Dispatch, EncodingReplacesInvalidUtf8) {
    // The literals are split before the b because b is a hexadecimal digit and would be read as
    // part of the escape. The single invalid byte FF becomes the three bytes EF BF BD, which
    // encode U+FFFD.
    EXPECT_EQ(encode_json(json("a\xff"
                               "b")),
              "\"a\xEF\xBF\xBD"
              "b\"");
    // Keys keep the order in which they were inserted: b stays before a and is not sorted behind
    // it.
    json ordered;
    ordered["b"] = 1;
    ordered["a"] = 2;
    EXPECT_EQ(encode_json(ordered), R"({"b":1,"a":2})");
}

TEST(Dispatch, QuitAsksTheHostToExitWithZero) {
    TestApp app;
    EXPECT_EQ(app.call_ok("quit"), nullptr);
    // Stops the test when no exit was requested, since the next line dereferences the value.
    ASSERT_TRUE(app.host().exit_code);
    EXPECT_EQ(*app.host().exit_code, 0);
}

TEST(Dispatch, DatabaseRuleAnswersTheStartupFailure) {
    TestApp app;
    // A slot that failed at start-up answers its text, unchanged, through with_db.
    AppState& s = app.state();
    s.database.with([](DbSlot& slot) { slot = std::string("/x/feed_nook.db: boom"); });
    // The callback would return a success, so the failure checked below can only come from the
    // slot.
    auto r = with_db(s, [](repo::Db&) -> CmdResult { return ok(1); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().value, "/x/feed_nook.db: boom");
}

// Another program holds the library's write lock. The commands that write wait for it on the
// database lane, in call order; the commands that do not use the shared connection, and a
// search on a connection of its own, answer meanwhile. More writers are queued than there are
// workers, so commands that held a worker while waiting would starve the others.
TEST(Dispatch, CommandsOutsideTheDatabaseAnswerWhileAnotherProgramHoldsTheWriteLock) {
    TestApp app;
    // This write has to finish before the lock is taken below, or it would wait for the lock
    // itself.
    app.call_ok("add_category", {{"name", "C"}});

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(app.state().db_file.c_str(), &other), SQLITE_OK);
    // IMMEDIATE takes the write lock at once. A plain BEGIN would hold nothing until the first
    // statement, and the queued writes would go through.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    struct Answer {
        std::string name;
        bool ok;
        std::string text;
    };
    // Guards answered, which replies may extend from different threads.
    std::mutex mutex;
    std::vector<Answer> answered;  // in the order the answers came
    std::vector<std::shared_future<void>> pending_db;
    auto call = [&](std::string name, json args) {
        auto done = std::make_shared<std::promise<void>>();
        std::shared_future<void> f = done->get_future().share();
        // The name and the promise are captured by value because the callback outlives this call;
        // mutex and answered are captured by reference and belong to the test.
        dispatch(app.state(), name, args.dump(), [&, name, done](bool ok, std::string text) {
            {
                // The answer is recorded before the promise is set, so whoever sees the future
                // ready also finds the entry in answered.
                std::lock_guard lock(mutex);
                answered.push_back({name, ok, std::move(text)});
            }
            done->set_value();
        });
        return f;
    };
    std::vector<std::string> db_calls;
    // Twelve different keys, "0" to "11", give twelve rows to count at the end.
    for (int i = 0; i < 12; ++i) {
        pending_db.push_back(call("set_setting", {{"key", std::to_string(i)}, {"value", "v"}}));
        db_calls.push_back("set_setting");
    }
    // These two only read, yet they use the shared connection and so queue behind the writes. The
    // load_articles with a query further down does not.
    pending_db.push_back(call("load_tree", json::object()));
    db_calls.push_back("load_tree");
    pending_db.push_back(call("load_articles", {{"scope", "all"}}));
    db_calls.push_back("load_articles");

    const std::pair<const char*, json> at_once[] = {
        {"quit", json::object()},
        {"cancel_refresh", json::object()},
        {"cancel_update_download", json::object()},
        {"app_version", json::object()},
        {"set_window_title", {{"title", "T"}}},
        {"system_language", json::object()},
        {"open_url", {{"url", "https://example.org/"}}},
        {"load_articles", {{"scope", "all"}, {"query", "anything"}}},
    };
    for (const auto& [name, args] : at_once) {
        // Each command is sent only after the one before has answered, so the answers must come in
        // the order of the list.
        auto f = call(name, args);
        // A bound so that a fault fails the test instead of hanging it.
        ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
    }
    {
        std::lock_guard lock(mutex);
        // Exactly eight answers also proves that none of the fourteen database calls got through
        // while the lock was held. The mutex is released at the end of this block, since their
        // replies will need it.
        ASSERT_EQ(answered.size(), std::size(at_once));
        for (size_t i = 0; i < answered.size(); ++i) {
            EXPECT_EQ(answered[i].name, at_once[i].first);
            EXPECT_TRUE(answered[i].ok) << answered[i].name << ": " << answered[i].text;
        }
    }
    EXPECT_EQ(app.host().exit_code, 0);
    EXPECT_EQ(app.host().title, "T");

    // Ends the lock, and the queued database calls can run from here on.
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    for (auto& f : pending_db)
        ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    std::lock_guard lock(mutex);
    // Eight quick answers plus fourteen from the database make 22. The later ones start at index 8
    // and must follow the order in which they were sent.
    ASSERT_EQ(answered.size(), std::size(at_once) + db_calls.size());
    for (size_t i = 0; i < db_calls.size(); ++i) {
        const Answer& a = answered[std::size(at_once) + i];
        EXPECT_EQ(a.name, db_calls[i]) << i;
        EXPECT_TRUE(a.ok) << a.name << ": " << a.text;
    }
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM settings WHERE key GLOB '[0-9]*'"), 12);
}

// Feed checks wait on a server that takes their connections and never answers, more of them
// than the blocking pool has threads. Lists, searches, dialogs and a refresh answer meanwhile:
// the checks wait in a place of their own.
TEST(Dispatch, ListsSearchesDialogsAndARefreshAnswerWhileFeedChecksHang) {
    // Locals are destroyed in reverse order, so silent goes before app and app before feeds, even
    // when an assertion leaves the test early.
    tidemoor::testing::TestServer feeds;
    TestApp app;
    tidemoor::testing::SilentServer silent;
    // Longer than the test: only the server's end ends the checks.
    app.state().timeouts.verify = std::chrono::minutes(10);
    app.state().timeouts.discover_page = std::chrono::minutes(10);
    app.state().timeouts.discover_probe = std::chrono::minutes(10);

    std::string rss = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>F</title>";
    // The feed has a single item, which is why exactly one article is expected after the refresh.
    rss += "<item><guid>g1</guid><title>one</title></item></channel></rss>";
    feeds.route("/f.xml", rss, "application/rss+xml");
    int64_t category = app.call_ok("add_category", {{"name", "C"}}).get<int64_t>();
    app.call_ok("add_feed",
                {{"categoryId", category}, {"title", "F"}, {"url", feeds.url("/f.xml")}});

    // The order of the members matters: they are initialised as declared, and done takes its
    // future from answer.
    struct Pending {
        std::shared_ptr<std::promise<std::pair<bool, std::string>>> answer =
            std::make_shared<std::promise<std::pair<bool, std::string>>>();
        std::future<std::pair<bool, std::string>> done = answer->get_future();
    };
    auto call = [&](const std::string& name, const json& args) {
        auto p = std::make_shared<Pending>();
        // Only the promise is captured, so the callback does not depend on the Pending object
        // staying alive.
        dispatch(app.state(), name, args.dump(), [answer = p->answer](bool ok, std::string text) {
            answer->set_value({ok, std::move(text)});
        });
        return p;
    };
    std::vector<std::shared_ptr<Pending>> checks;
    // With the four discoveries below, 28 checks are sent against the eight connections waited
    // for.
    for (int i = 0; i < 24; ++i) checks.push_back(call("verify_feed", {{"url", silent.url("/")}}));
    for (int i = 0; i < 4; ++i)
        checks.push_back(call("discover_feeds", {{"url", silent.url("/")}}));
    // As many wait at the server as the blocking pool has threads.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Sending a check does not mean it hangs yet, so the test polls until eight connections are
    // open. The loop also ends after 30 seconds, and the assertion after it tells the two outcomes
    // apart.
    while (silent.accepted() < 8 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(silent.accepted(), 8u);

    // Queued beforehand so that the dialog opened by pick_open_file has an answer ready.
    app.host().dialog_answers.push_back("/tmp/x.opml");
    // Only success is checked for these. The list and the search run before the refresh is sent,
    // so their contents say nothing about the feed.
    const std::pair<const char*, json> fast[] = {
        {"load_articles", {{"scope", "all"}}},
        {"load_articles", {{"scope", "all"}, {"query", "one"}}},
        {"pick_open_file", {{"title", "T"}, {"filters", json::array()}}},
        {"refresh_feeds", {{"scope", "all"}}},
    };
    for (const auto& [name, args] : fast) {
        auto p = call(name, args);
        // A bound so that a fault fails the test instead of hanging it.
        ASSERT_EQ(p->done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
        auto [ok, text] = p->done.get();
        EXPECT_TRUE(ok) << name << ": " << text;
    }
    // The reply to refresh_feeds does not mark the end of the refresh; the articles can be counted
    // only after this event.
    ASSERT_TRUE(app.host().wait_for("refresh-done", std::chrono::seconds(30)));
    EXPECT_EQ(app.call_ok("load_articles", {{"scope", "all"}}).size(), 1u);

    // The checks answer once the server goes: each its own failure, none lost.
    silent.stop();
    for (auto& p : checks) {
        ASSERT_EQ(p->done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        // A check that could not reach a feed is still a successful command: the failure is part
        // of its value.
        EXPECT_TRUE(p->done.get().first);
    }
}

// Arguments nested past the limit are refused, naming the key, before anything recursive
// runs on them: 100,000 levels used to overflow the stack.
TEST(Dispatch, DeepArgumentsAreRefusedByKey) {
    TestApp app;
    auto call = [&](const std::string& args) {
        std::promise<std::pair<bool, std::string>> p;
        auto f = p.get_future();
        dispatch(app.state(), "set_window_title", args, [&p](bool ok, std::string text) {
            p.set_value({ok, std::move(text)});
        });
        return f.get();
    };
    // Wraps the number 1 in the given number of levels. nest(2) gives [[1]] and nest(2, "{") gives
    // {"k":{"k":1}}.
    auto nest = [](size_t levels, const std::string& open = "[") {
        std::string s;
        for (size_t i = 0; i < levels; ++i) s += open == "[" ? "[" : "{\"k\":";
        s += "1";
        for (size_t i = 0; i < levels; ++i) s += open == "[" ? "]" : "}";
        return s;
    };
    const std::string deep_error =
        "\"invalid args `title` for command `set_window_title`: recursion limit exceeded\"";
    // The outer object counts as a level: kMaxArgDepth - 1 arrays inside it just reach the limit,
    // and one more is refused. Depth is checked under ignored keys too, and the error names the
    // key that holds the deep value, not the last one. A deep array without an object has no key
    // to name and gets a different error.
    const struct {
        const char* name;
        std::string args;
        bool ok;
        std::string text;
    } cases[] = {
        {"100k levels, another key after", "{\"title\":" + nest(100000) + ",\"x\":1}", false,
         deep_error},
        {"100k levels of objects", "{\"title\":" + nest(100000, "{") + "}", false, deep_error},
        {"one level past the limit", "{\"title\":" + nest(kMaxArgDepth) + "}", false, deep_error},
        // At the limit the value is decoded as usual (and is of the wrong type here).
        {"at the limit", "{\"title\":" + nest(kMaxArgDepth - 1) + "}", false,
         "\"invalid args `title` for command `set_window_title`: invalid type: sequence, "
         "expected a string\""},
        {"under a key the command ignores", "{\"title\":\"T\",\"x\":" + nest(300) + "}", false,
         "\"invalid args `x` for command `set_window_title`: recursion limit exceeded\""},
        {"escaped key", "{\"a\\\"b\":" + nest(300) + "}", false,
         "\"invalid args `a\\\"b` for command `set_window_title`: recursion limit exceeded\""},
        {"deep array, no object", nest(100000), false,
         "\"invalid args for command `set_window_title`: the arguments are not a JSON object\""},
        {"brackets inside strings count nothing", "{\"title\":\"" + std::string(1000, '[') + "\"}",
         true, "null"},
    };
    for (const auto& c : cases) {
        auto [ok, text] = call(c.args);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
    // The last row is the one that succeeds, and its 1000 brackets must arrive as the title uncut.
    EXPECT_EQ(app.host().title, std::string(1000, '['));
}
