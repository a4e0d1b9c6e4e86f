#include "lib/cmd_app.hpp"

namespace tidemoor::cmd {

CmdResult set_window_title(AppState& state, const Args& args) {
    TRY_ARG(title, args.text("title"));
    state.host.set_title(title);
    return ok();
}

CmdResult app_version(AppState&, const Args&) { return ok(kAppVersion); }

CmdResult quit(AppState& state, const Args&) {
    // The host answers the call first, then stops the pools and ends with code 0.
    state.host.exit(0);
    return ok();
}

}  // namespace tidemoor::cmd
