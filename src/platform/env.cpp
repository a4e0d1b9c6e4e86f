/*
 * Reads environment variables and the executable's path through one interface, and derives the
 * per-user folders from them. The folder functions take the environment as an argument, while
 * process_environment supplies the installed one or, without one, the system's.
 */
#include "platform/env.hpp"

#include "platform/private_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <system_error>

namespace tidemoor::platform {

std::optional<std::string> SystemEnvironment::get(const std::string& name) const {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<std::filesystem::path> SystemEnvironment::executable_path() const {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

std::optional<std::string> FakeEnvironment::get(const std::string& name) const {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
}

namespace {
const SystemEnvironment& system_env() {
    static const SystemEnvironment env;
    return env;
}
std::atomic<const Environment*> g_env{nullptr};

// Treats an unset variable and an empty one alike, so callers test only for emptiness.
std::string non_empty(const Environment& env, const char* name) {
    auto v = env.get(name);
    return v ? *v : std::string();
}
}  // namespace

const Environment& process_environment() {
    const Environment* e = g_env.load();
    return e ? *e : system_env();
}

// Only the pointer is kept, so the object must outlive its use; null returns to the system
// environment.
void set_process_environment(const Environment* env) {
    g_env.store(env);
}

static std::filesystem::path home_dir(const Environment& env) {
    auto home = non_empty(env, "HOME");
    return home.empty() ? std::filesystem::path(".") : std::filesystem::path(home);
}

std::filesystem::path local_app_data(const Environment& env) {
    if (auto v = non_empty(env, "LOCALAPPDATA"); !v.empty()) return v;
    // A relative XDG_DATA_HOME is ignored, as its meaning would change with the current directory.
    if (auto x = non_empty(env, "XDG_DATA_HOME"); !x.empty() && x.front() == '/') return x;
    return home_dir(env) / ".local" / "share";
}

std::filesystem::path user_temp_dir(const Environment& env) {
    std::filesystem::path base = user_cache_dir(env);
    auto dir = base / "tidemoor" / "tmp";
    std::error_code ec;
    // New folders get their mode from the umask, so both levels are then set to 0700, including
    // ones left by an earlier run.
    std::filesystem::create_directories(dir, ec);
    ::chmod((base / "tidemoor").c_str(), 0700);
    ::chmod(dir.c_str(), 0700);
    return dir;
}

}  // namespace tidemoor::platform
