#include "lib/cmd_app.hpp"

#include "update/install.hpp"

namespace tidemoor::cmd {

CmdResult set_window_title(AppState& state, const Args& args) {
    TRY_ARG(title, args.text("title"));
    state.host.set_title(title);
    return ok();
}

CmdResult app_version(AppState&, const Args&) {
    return ok(kAppVersion);
}

CmdResult quit(AppState& state, const Args&) {
    // A running refresh or update download stops at its next check, so the pools end within
    // the host's bounded wait instead of being cut short.
    state.refresh_cancel->store(true);
    update::update_cancel() = true;
    // The host answers the call first, then stops the pools and ends with code 0.
    state.host.exit(0);
    return ok();
}

}  // namespace tidemoor::cmd
