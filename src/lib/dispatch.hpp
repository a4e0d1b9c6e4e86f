#pragma once
// Maps the page's command names to handlers and runs each call as a task of its own.
#include <functional>
#include <span>
#include <string>

#include "lib/command.hpp"

namespace tidemoor {

// Where a command runs. Every command that uses the shared connection goes to the database
// lane, where such commands run one at a time in call order (they would serialise on the
// connection's lock anyway): one that waits for the database (another program's write lock,
// a long transaction) holds up only the commands that need it too, never a worker.
enum class Lane {
    Worker,    // answers at once: no shared connection, nothing slow
    Blocking,  // waits on dialogs, files or a search; no shared connection of its own
               // (a step that needs it goes through Runtime::run_on_database)
    Network,   // waits on remote servers, in a pool of its own: however many of them wait,
               // lists, searches, dialogs and refreshes never wait for a thread behind them
    Database,  // uses the shared connection
};

struct CommandSpec {
    const char* name;
    Handler handler;
    Lane lane;
};

// Every command, in the protocol's table order.
std::span<const CommandSpec> command_table();

// ok: `json_text` is the encoded value; otherwise it is the encoded error value.
using Reply = std::function<void(bool ok, std::string json_text)>;

// Matches `name` byte for byte and starts the command on the runtime without waiting; `reply`
// is called exactly once, from the task (or at once for an unknown name).
void dispatch(AppState& state, std::string name, std::string args_json, Reply reply);

// Runs a command synchronously on the calling thread (tests and the dispatcher's tasks).
CmdResult run_command(AppState& state, std::string_view name, const json& args);

// Encodes a value or an error as JSON text (invalid UTF-8 replaced, never thrown).
std::string encode_json(const json& v);
std::string encode_value(const CmdValue& v);
std::string encode_value(CmdValue&& v);  // moves an already encoded answer

}  // namespace tidemoor
