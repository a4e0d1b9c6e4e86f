/*
 * Three commands that read their arguments, then pass run_file_dialog a closure asking the host
 * for a path, so that cancels and failures are answered alike in one place.
 */
#include "lib/cmd_dialogs.hpp"

#include <exception>
#include <filesystem>

#include "text/text.hpp"

namespace tidemoor::cmd {

CmdResult run_file_dialog(const std::function<std::optional<std::string>()>& show) {
    std::optional<std::string> path;
    // Only exceptions derived from std::exception become null here; anything else thrown goes on
    // to the caller.
    try {
        path = show();
    } catch (const std::exception&) {
        return ok();
    }
    if (!path || !text::is_valid_utf8(*path)) return ok();
    return ok(std::move(*path));
}

CmdResult pick_open_file(AppState& state, const Args& args) {
    TRY_ARG(title, args.text("title"));
    TRY_ARG(filters, args.filter_list("filters"));
    // Capturing by reference holds because run_file_dialog calls the closure before it returns and
    // keeps no copy.
    return run_file_dialog([&] { return state.host.pick_open_file(title, filters); });
}

CmdResult pick_save_file(AppState& state, const Args& args) {
    TRY_ARG(title, args.text("title"));
    TRY_ARG(default_name, args.text("defaultName"));
    TRY_ARG(filters, args.filter_list("filters"));
    return run_file_dialog([&] { return state.host.pick_save_file(title, default_name, filters); });
}

CmdResult pick_folder(AppState& state, const Args& args) {
    TRY_ARG(title, args.text("title"));
    TRY_ARG(start, args.optional_text("start"));
    // Only an existing folder is offered as the starting place; anything else opens the
    // dialog where the system chooses.
    std::optional<std::string> folder;
    // With an error code, is_directory answers false for an unreadable path instead of throwing,
    // which matters because this check runs outside run_file_dialog's try.
    std::error_code ec;
    if (start && !start->empty() && std::filesystem::is_directory(*start, ec)) folder = start;
    return run_file_dialog([&] { return state.host.pick_folder(title, folder); });
}

}  // namespace tidemoor::cmd
