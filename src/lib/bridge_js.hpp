#pragma once
// The page's host bridge: one script for every host, with the way messages travel plugged in.
// The WebKit host posts through a script message handler; the test host through HTTP and SSE.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tidemoor::bridge {

// The global object the page reaches the back end through: tidemoorHost.core.invoke and
// tidemoorHost.event.listen.
inline constexpr const char* kGlobalName = "tidemoorHost";
// The function the window's web process module gives the page's top document, and nothing
// else, for its messages: post(text, done), done called with the reply envelope or nothing.
// The bridge script takes it away before any script of the page runs.
inline constexpr const char* kNativePost = "__tidemoorPost";
// The names of the user messages between the web process module and the window.
inline constexpr const char* kCallMessage = "tidemoor-call";
inline constexpr const char* kReplyMessage = "tidemoor-reply";
// The function the WebKit host calls, in the top document, to hand an event to the bridge.
inline constexpr const char* kEventSink = "__tidemoorEvent";

// A fresh per-process secret: 256 random bits from getrandom as 64 hex digits. Ends the
// process when the system has no randomness to give.
std::string make_secret();

// The bridge script. `transport_js` is the body of a function that returns an object with
// post(text) -> Promise(reply envelope text) and watch(name, deliver) -> Promise (ready);
// `origin` is the only document origin ("scheme://host[:port]") that gets the bridge.
std::string bridge_script(std::string_view transport_js, std::string_view secret,
                          std::string_view origin);

// The transport of the WebKit host (kNativePost for calls, events through kEventSink).
std::string webkit_transport();
// The transport of the test host: POST /bridge for calls, GET /events (SSE) for events.
std::string http_transport();

// The JavaScript statement that hands one event to the bridge (WebKit host); both texts are
// encoded JSON.
std::string event_call(std::string_view name_json, std::string_view payload_json);

struct Call {
    std::string cmd;
    std::string args_json;  // exactly as the page encoded it; "" when it sent none
};

// Reads one message of the page: {"secret": S, "cmd": C, "args": TEXT}. Nothing when it is
// malformed or does not carry `secret`: such a message is dropped.
std::optional<Call> parse_message(std::string_view text, std::string_view secret);

// The one reply envelope the script turns into resolve or reject: {"ok":V} or {"err":V}, V
// being the encoded value. Written around the value in its own buffer: a large answer that
// left kEnvelopeRoom bytes of room is not copied.
std::string reply_envelope(bool ok, std::string value_json);
inline constexpr size_t kEnvelopeRoom = 8;

}  // namespace tidemoor::bridge
