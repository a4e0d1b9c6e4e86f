/*
 * Answers the page's update commands by joining the update library to the application state and
 * the host. The check reports a version, address and kind; the install fetches the description
 * again, hands it to the library with callbacks for progress and opening, and schedules the
 * program's exit when the library answers true. Cancelling goes through one flag shared by the
 * whole process, which the exit also raises.
 */
#include "lib/cmd_update.hpp"

#include <chrono>
#include <thread>

#include "lib/cmd_app.hpp"
#include "platform/private_dir.hpp"
#include "update/check.hpp"
#include "update/install.hpp"

namespace tidemoor::cmd {

namespace {
constexpr std::chrono::milliseconds kExitDelay{1200};
}

CmdResult check_update(AppState& state, const Args&) {
    // This is no template, so the code after the branch must still compile when self-update is
    // off.
    if constexpr (!kSelfUpdate) {
        // The running version with no address: "nothing newer for this system".
        json out = json::object();
        out["version"] = kAppVersion;
        out["url"] = "";
        out["kind"] = state.paths.is_portable() ? "portable" : "installer";
        return ok(std::move(out));
    }
    auto info = update::check_update(state.http_client, state.update, state.timeouts.update_check,
                                     state.paths.is_portable());
    if (!info) return fail(info.error());
    json out = json::object();
    out["version"] = info->version;
    out["url"] = info->url;
    out["kind"] = info->kind;
    return ok(std::move(out));
}

void emit_update_progress(AppState& state, uint64_t received, uint64_t total) {
    json payload = json::object();
    payload["received"] = received;
    payload["total"] = total;
    state.host.emit("update-progress", payload);
}

void exit_after_update(AppState& state) {
    // The wait takes up a blocking pool thread, not the caller, so install_update can return its
    // answer before the exit. The task holds state by reference.
    asio::post(state.runtime.blocking(), [&state] {
        std::this_thread::sleep_for(kExitDelay);
        // Both flags go up before the exit, because joining the pools waits for running work.
        state.refresh_cancel->store(true);
        update::update_cancel() = true;
        state.host.exit(0);
    });
}

CmdResult install_update(AppState& state, const Args& args) {
    TRY_ARG(url, args.text("url"));
    if constexpr (!kSelfUpdate) return fail(kSelfUpdateOff);
    if (!std::string_view(url).starts_with("https://"))
        return fail(std::string(update::kBadAddress));
    // What the package must be is read from the description itself, not from the caller.
    auto announced = update::check_update(state.http_client, state.update,
                                          state.timeouts.update_check, state.paths.is_portable());
    if (!announced)
        return fail("descrizione dell'aggiornamento non disponibile: " + announced.error());
    update::InstallContext ctx{
        state.http_client,
        state.update,
        update::download_folder(platform::user_cache_dir(state.paths.env())),
        state.timeouts.update_stall,
        [&state](uint64_t received, uint64_t total) {
            emit_update_progress(state, received, total);
        },
        [&state](const std::string& path) { return state.host.open_external(path); },
    };
    auto started = update::install_update(ctx, url, *announced);
    if (!started) return fail(started.error());
    // On false the program keeps running and the page receives false.
    if (*started) exit_after_update(state);
    return ok(*started);
}

CmdResult cancel_update_download(AppState&, const Args&) {
    // Only raises the flag and answers null at once, without waiting for a download to stop.
    update::update_cancel() = true;
    return ok();
}

}  // namespace tidemoor::cmd
