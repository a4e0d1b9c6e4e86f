#pragma once
// The process environment and the few OS facilities the core needs, behind one
// interface so tests can run with an environment of their own.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tidemoor::platform {

class Environment {
  public:
    virtual ~Environment() = default;
    // The variable's value, or nothing when it is unset.
    virtual std::optional<std::string> get(const std::string& name) const = 0;
    // Canonical path of the running executable, or nothing when it cannot be had.
    virtual std::optional<std::filesystem::path> executable_path() const = 0;
};

// The real process environment; the executable comes from /proc/self/exe.
class SystemEnvironment final : public Environment {
  public:
    std::optional<std::string> get(const std::string& name) const override;
    std::optional<std::filesystem::path> executable_path() const override;
};

// A fixed environment for tests.
class FakeEnvironment final : public Environment {
  public:
    std::map<std::string, std::string> vars;
    std::optional<std::filesystem::path> exe;
    std::optional<std::string> get(const std::string& name) const override;
    std::optional<std::filesystem::path> executable_path() const override { return exe; }
};

// The process-wide environment (the system one unless a test or the test host set another).
const Environment& process_environment();
void set_process_environment(const Environment* env);

// Where the per-user application data lives: LOCALAPPDATA when set and non-empty (used as
// written), else $XDG_DATA_HOME when absolute, else $HOME/.local/share.
std::filesystem::path local_app_data(const Environment& env);

// A private per-user temporary folder (under $XDG_CACHE_HOME or ~/.cache), created 0700.
std::filesystem::path user_temp_dir(const Environment& env);

}  // namespace tidemoor::platform
