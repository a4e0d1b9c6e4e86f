/*
 * Builds the application state in the order its parts depend on one another, then runs commands
 * and SQL against it. Construction points the fake environment into the temporary folder, lets the
 * test prepare that folder and only then opens the library. call hands back the raw result, while
 * call_ok and call_err turn the unexpected outcome into a test failure and a null value. exec and
 * scalar throw instead, and reach the database through the state's locked accessor.
 */
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/startup.hpp"

namespace tidemoor::testing {

TestApp::TestApp() : TestApp([](const std::filesystem::path&) {}) {}

TestApp::TestApp(const std::function<void(const std::filesystem::path& root)>& prepare,
                 bool portable) {
    env_.vars["LOCALAPPDATA"] = (dir_.path() / "appdata").string();
    env_.vars["HOME"] = (dir_.path() / "home").string();
    std::optional<std::filesystem::path> forced;
    if (portable) {
        forced = dir_.path() / "portable";
        std::filesystem::create_directories(*forced);
    }
    paths_ = std::make_unique<paths::Paths>(env_, forced);
    prepare(dir_.path());
    auto start = open_library(*paths_);
    auto client = net::HttpClient::build();
    if (!client) throw std::runtime_error(client.error());
    runtime_ = std::make_unique<Runtime>(4, 8);
    state_ = std::make_unique<AppState>(std::move(start.slot), std::move(*client), start.db_file,
                                        *paths_, host_, *runtime_);
}

std::filesystem::path TestApp::default_data_dir() const {
    return paths_->default_base_dir();
}

TestApp::~TestApp() {
    // The explicit join lets running work finish while the state still exists. Left to member
    // order, state_ would go first, because it is declared last.
    runtime_->join();
    state_.reset();
}

CmdResult TestApp::call(std::string_view name, const json& args) {
    return run_command(*state_, name, args);
}

json TestApp::call_ok(std::string_view name, const json& args) {
    auto r = call(name, args);
    if (!r) {
        ADD_FAILURE() << name << " failed: " << r.error().value.dump();
        return nullptr;
    }
    // A success holds either ready-made JSON text or a json value; parsing the text gives tests
    // one type for both.
    if (auto* raw = std::get_if<RawJson>(&*r)) return json::parse(raw->text);
    return std::get<json>(*r);
}

json TestApp::call_err(std::string_view name, const json& args) {
    auto r = call(name, args);
    if (r) {
        ADD_FAILURE() << name << " succeeded: " << encode_value(*r);
        return nullptr;
    }
    return r.error().value;
}

void TestApp::exec(const std::string& sql) {
    state_->database.with([&](DbSlot& slot) {
        auto& db = std::get<repo::Db>(slot);
        auto r = db.exec(sql);
        if (!r) throw std::runtime_error(sql + ": " + r.error().message);
    });
}

int64_t TestApp::scalar(const std::string& sql) {
    return state_->database.with([&](DbSlot& slot) -> int64_t {
        auto& db = std::get<repo::Db>(slot);
        auto st = db.prepare(sql);
        if (!st) throw std::runtime_error(sql + ": " + st.error().message);
        auto row = st->step();
        // A failed step and an empty result both end here.
        if (!row || !*row) throw std::runtime_error(sql + ": no row");
        return st->int64(0);
    });
}

}  // namespace tidemoor::testing
