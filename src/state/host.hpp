#pragma once
// What the core needs of the window around it. The GTK host implements it; the test host
// and the unit tests use doubles. Every call may come from any thread.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tidemoor {

using json = nlohmann::ordered_json;

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

class Host {
  public:
    virtual ~Host() = default;
    // Sends one event to the page; a failure is ignored. Events keep their order.
    virtual void emit(const std::string& event, const json& payload) = 0;
    // Native dialogs; nothing when cancelled or failed. They block the calling thread.
    virtual std::optional<std::string> pick_open_file(const std::string& title,
                                                      const std::vector<FileFilter>& filters) = 0;
    virtual std::optional<std::string> pick_save_file(const std::string& title,
                                                      const std::string& default_name,
                                                      const std::vector<FileFilter>& filters) = 0;
    virtual std::optional<std::string> pick_folder(const std::string& title,
                                                   const std::optional<std::string>& start) = 0;
    // Opens an address or a file with the system's default program; the error's text.
    virtual std::optional<std::string> open_external(const std::string& url_or_path) = 0;
    virtual void set_title(const std::string& title) = 0;
    // Ends the program with the exit code after the core has stopped its pools.
    virtual void exit(int code) = 0;
    // The user's preferred UI language as a BCP 47 tag, or "".
    virtual std::string system_language() = 0;
};

}  // namespace tidemoor
