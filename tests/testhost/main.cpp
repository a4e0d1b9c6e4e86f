// tidemoor-testhost: the real core and the embedded page behind a loopback HTTP server, so
// that a browser (or any tool) can drive the back end without a window. See docs/testhost.md.
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection_pool.hpp"
#include "host_double.hpp"
#include "lib/assets.hpp"
#include "lib/bridge_js.hpp"
#include "lib/command.hpp"
#include "lib/dispatch.hpp"
#include "lib/startup.hpp"
#include "platform/env.hpp"
#include "platform/memory.hpp"
#include "repo/db.hpp"
#include "state/app_state.hpp"

namespace fs = std::filesystem;
using namespace tidemoor;

namespace {

// With the charset named, cpp-httplib leaves command answers uncompressed: it would brotli
// them at top quality for every browser request, seconds for a long article list.
constexpr const char* kJsonType = "application/json; charset=utf-8";
// Event streams open at once, at most; one more is answered 503.
constexpr size_t kMaxEventStreams = 256;

// A command's answer in its envelope, moved into the response rather than copied (a list of
// everything is a hundred megabytes and more).
void reply_json(httplib::Response& res, bool ok, std::string text) {
    res.set_content("", kJsonType);
    res.body = bridge::reply_envelope(ok, std::move(text));
}

// The parsed command line. An unset optional or an empty list leaves the core's own setting in
// place when main applies these values.
struct Options {
    int port = 0;
    fs::path data_dir;
    bool portable = false;
    std::optional<std::string> video_site;
    std::vector<std::string> video_api;  // replaces the instances when not empty
    std::optional<std::string> update_base;
    std::string ca_file;
    std::vector<std::string> update_keys;  // replaces the built-in keys when not empty
};

[[noreturn]] void usage(const std::string& problem) {
    std::cerr
        << "tidemoor-testhost: " << problem
        << "\nusage: tidemoor-testhost --port N --data-dir DIR [--portable] [--video-site BASE]"
           " [--video-api BASE]... [--update-base BASE] [--ca-file FILE] [--update-key KEY]...\n";
    std::exit(2);
}

// An option that takes a value must have an argument after it; a final "--port" with nothing
// behind it falls through to the unknown argument error. When repeated, single values keep the
// last one given, while --video-api and --update-key add up.
Options parse_options(int argc, char** argv) {
    Options o;
    bool have_dir = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            char* end = nullptr;
            long p = std::strtol(argv[++i], &end, 10);
            // For "80x" the parse stops at the x, so `*end` is not zero and the value is refused.
            // Port 0 is accepted and makes the system choose one.
            if (!end || *end || p < 0 || p > 65535) usage("bad port");
            o.port = static_cast<int>(p);
        } else if (a == "--data-dir" && i + 1 < argc) {
            o.data_dir = argv[++i];
            have_dir = true;
        } else if (a == "--portable") {
            o.portable = true;
        } else if (a == "--video-site" && i + 1 < argc) {
            o.video_site = argv[++i];
        } else if (a == "--video-api" && i + 1 < argc) {
            o.video_api.emplace_back(argv[++i]);
        } else if (a == "--update-base" && i + 1 < argc) {
            o.update_base = argv[++i];
        } else if (a == "--ca-file" && i + 1 < argc) {
            o.ca_file = argv[++i];
        } else if (a == "--update-key" && i + 1 < argc) {
            o.update_keys.emplace_back(argv[++i]);
        } else {
            usage("unknown argument " + a);
        }
    }
    // An empty folder name counts as missing too.
    if (!have_dir || o.data_dir.empty()) usage("--data-dir is required");
    return o;
}

void send_json(httplib::Response& res, const json& value, int status = 200) {
    res.status = status;
    res.set_content(encode_json(value), kJsonType);
}

// True when the request names this host by a loopback address: a page of another name that
// was made to resolve to 127.0.0.1 (DNS rebinding) sends its own name in Host.
bool loopback_host(const httplib::Request& req, int port) {
    if (!req.has_header("Host")) return false;
    const std::string host = req.get_header_value("Host");
    // With port 8080, "localhost" and "localhost:8080" both pass, while "localhost:9000" and any
    // other name fail. The comparison is exact, and a request without a Host header has already
    // been turned down.
    const std::string suffix = ":" + std::to_string(port);
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
        if (host == name || host == name + suffix) return true;
    return false;
}

// A body nesting past this is refused before it is parsed (every endpoint but /invoke, whose
// deep arguments get the dispatcher's own answer).
constexpr size_t kMaxBodyDepth = kMaxArgDepth;

// The body of /invoke, with every value nested deeper than `levels` left out while it is
// parsed: nothing deeper is ever built, copied or encoded (the copy of a value 100,000 levels
// deep overflowed the stack). Arguments cut at one level past the dispatcher's limit still nest
// past it, under the same key, so the dispatcher refuses them as it refuses them from the page.
json parse_cut(const std::string& text, int levels) {
    return json::parse(
        text, [levels](int depth, json::parse_event_t, json&) { return depth < levels; }, false);
}

// Runs one command through the real dispatcher and waits for its answer.
std::pair<bool, std::string> run(AppState& state, std::string cmd, std::string args_json) {
    // A promise can only be moved; holding it by shared pointer lets the callback be copied and
    // keeps the promise alive until it is used. The callback may set the value only once, since a
    // second set_value throws.
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto done = answer->get_future();
    dispatch(state, std::move(cmd), std::move(args_json), [answer](bool ok, std::string text) {
        answer->set_value({ok, std::move(text)});
    });
    // Blocks the calling server thread until the command has answered.
    return done.get();
}

}  // namespace

int main(int argc, char** argv) {
    platform::bound_allocator();  // as the window's main does
    repo::configure_sqlite();     // as the window's main does
    Options opt = parse_options(argc, argv);
    std::error_code ec;
    fs::create_directories(opt.data_dir, ec);
    if (ec) usage(opt.data_dir.string() + ": " + ec.message());
    opt.data_dir = fs::absolute(opt.data_dir);

    // The data folder stands in for LOCALAPPDATA, or is the portable base itself.
    platform::FakeEnvironment env;
    env.vars["LOCALAPPDATA"] = opt.data_dir.string();
    env.vars["HOME"] = (opt.data_dir / "home").string();
    platform::set_process_environment(&env);
    paths::Paths paths(env, opt.portable ? std::optional(opt.data_dir) : std::nullopt);
    paths::set_process_paths(&paths);

    CoreStart start = open_library(paths);
    net::ClientSettings client_settings;
    client_settings.extra_ca_file = opt.ca_file;
    net::HttpClient client = build_http_client_or_die(client_settings);
    Runtime runtime;
    testhost::HostDouble host;
    AppState state(std::move(start.slot), std::move(client), start.db_file, paths, host, runtime);
    if (opt.video_site || !opt.video_api.empty()) {
        youtube::VideoServiceSettings video = state.video_service.settings();
        if (opt.video_site) video.site = *opt.video_site;
        if (!opt.video_api.empty()) video.api_bases = opt.video_api;
        state.video_service = youtube::VideoService(std::move(video));
    }

    if (opt.update_base) state.update.base = *opt.update_base;
    if (!opt.update_keys.empty()) state.update.public_keys = opt.update_keys;

    const std::string secret = bridge::make_secret();
    std::string origin;  // "http://127.0.0.1:PORT", known once bound
    int port = 0;
    std::atomic<int> refused_secret{0}, refused_origin{0};

    httplib::Server server;
    // Connections on 64 threads; an event stream hands its thread over and runs beside them.
    testhost::ConnectionPool* connections = nullptr;
    server.new_task_queue = [&connections] {
        connections = new testhost::ConnectionPool(64, kMaxEventStreams);
        return connections;
    };

    // Every endpoint of the host's own (all but the page's files) answers only a request that
    // names the loopback host: a page of another name made to resolve to 127.0.0.1 sends its
    // own name in Host, and the events, the dialogs and the bridge's secret are not for it.
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        const bool own = req.path == "/invoke" || req.path == "/bridge" || req.path == "/events" ||
                         req.path.starts_with("/test/");
        if (!own || loopback_host(req, port)) return httplib::Server::HandlerResponse::Unhandled;
        res.status = 403;
        res.set_header("Connection", "close");  // its body, if any, is never read
        res.set_content("host non ammesso", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });
    // A request body of the test endpoints nested deeper than any of them takes is refused
    // before it is parsed.
    auto too_deep_body = [](const httplib::Request& req, httplib::Response& res) {
        if (!too_deep(req.body, kMaxBodyDepth)) return false;
        send_json(res, {{"err", "body nested too deep"}}, 400);
        return true;
    };

    // A request sent by a page of another origin is refused, whatever it asks.
    auto foreign = [&](const httplib::Request& req) {
        if (!req.has_header("Origin") || req.get_header_value("Origin") == origin) return false;
        ++refused_origin;
        return true;
    };

    server.Post("/invoke", [&](const httplib::Request& req, httplib::Response& res) {
        if (foreign(req)) return send_json(res, {{"err", "origine non ammessa"}}, 403);
        // The body is level 1 and the arguments level 2: cut one level past their limit.
        json body = parse_cut(req.body, static_cast<int>(kMaxArgDepth) + 2);
        if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string())
            return send_json(res, {{"err", "body must be {\"cmd\": NAME, \"args\": {...}}"}}, 400);
        std::string args;
        if (body.contains("args")) args = encode_json(body["args"]);
        auto [ok, text] = run(state, body["cmd"].get<std::string>(), std::move(args));
        reply_json(res, ok, std::move(text));
    });

    // The bridge script's own channel: the same message and checks as the window's.
    server.Post("/bridge", [&](const httplib::Request& req, httplib::Response& res) {
        auto call = bridge::parse_message(req.body, secret);
        if (!call) {
            ++refused_secret;
            res.status = 403;
            return;
        }
        if (foreign(req)) {
            res.status = 403;
            return;
        }
        auto [ok, text] = run(state, std::move(call->cmd), std::move(call->args_json));
        reply_json(res, ok, std::move(text));
    });

    server.Get("/events", [&](const httplib::Request&, httplib::Response& res) {
        // The stream runs on this thread, which leaves the pool for it.
        if (!connections->hand_over_to_stream()) {
            res.status = 503;
            return res.set_content("troppi flussi di eventi", "text/plain; charset=utf-8");
        }
        auto cursor = std::make_shared<uint64_t>(host.next_seq());
        auto idle = std::make_shared<int>(0);
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream", [&host, cursor, idle](size_t, httplib::DataSink& sink) {
                if (host.shutting_down()) return false;
                auto events = host.events_from(*cursor, std::chrono::milliseconds(500));
                if (events.empty()) {
                    // A comment now and then, so a closed connection is noticed.
                    if (++*idle < 10) return true;
                    *idle = 0;
                    return sink.write(":\n\n", 3);
                }
                *idle = 0;
                for (const auto& e : events) {
                    std::string frame =
                        "event: " + e.name + "\ndata: " + encode_json(e.payload) + "\n\n";
                    if (!sink.write(frame.data(), frame.size())) return false;
                    *cursor = e.seq + 1;
                }
                return true;
            });
    });

    server.Get("/test/bridge.js", [&](const httplib::Request&, httplib::Response& res) {
        // The script carries the secret: the Host rule above keeps it from other names.
        res.set_content(bridge::bridge_script(bridge::http_transport(), secret, origin),
                        "text/javascript; charset=utf-8");
    });
    server.Get("/test/title", [&](const httplib::Request&, httplib::Response& res) {
        send_json(res, {{"title", host.title()}});
    });
    server.Post("/test/dialog-answers", [&](const httplib::Request& req, httplib::Response& res) {
        if (foreign(req)) return send_json(res, {{"err", "origine non ammessa"}}, 403);
        if (too_deep_body(req, res)) return;
        json body = json::parse(req.body, nullptr, false);
        std::vector<std::optional<std::string>> answers;
        bool valid = body.is_array();
        for (const json& a : valid ? body : json::array()) {
            if (a.is_string())
                answers.emplace_back(a.get<std::string>());
            else if (a.is_null())
                answers.emplace_back(std::nullopt);
            else
                valid = false;
        }
        if (!valid)
            return send_json(res, {{"err", "body must be an array of paths or nulls"}}, 400);
        host.queue_dialog_answers(answers);
        send_json(res, {{"queued", answers.size()}});
    });
    server.Get("/test/dialogs", [&](const httplib::Request&, httplib::Response& res) {
        send_json(res, host.dialog_requests());
    });
    server.Get("/test/opened", [&](const httplib::Request&, httplib::Response& res) {
        send_json(res, host.opened());
    });
    server.Post("/test/open-error", [&](const httplib::Request& req, httplib::Response& res) {
        if (foreign(req)) return send_json(res, {{"err", "origine non ammessa"}}, 403);
        if (too_deep_body(req, res)) return;
        json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("error") ||
            !(body["error"].is_string() || body["error"].is_null()))
            return send_json(res, {{"err", "body must be {\"error\": TEXT or null}"}}, 400);
        host.set_open_error(body["error"].is_null()
                                ? std::nullopt
                                : std::optional(body["error"].get<std::string>()));
        send_json(res, {{"ok", nullptr}});
    });
    server.Get("/test/quit", [&](const httplib::Request&, httplib::Response& res) {
        send_json(res, host.quit_state());
    });
    server.Post("/test/system-language", [&](const httplib::Request& req, httplib::Response& res) {
        if (foreign(req)) return send_json(res, {{"err", "origine non ammessa"}}, 403);
        if (too_deep_body(req, res)) return;
        json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("language") || !body["language"].is_string())
            return send_json(res, {{"err", "body must be {\"language\": TEXT}"}}, 400);
        host.set_system_language(body["language"].get<std::string>());
        send_json(res, {{"ok", nullptr}});
    });
    server.Post("/test/emit", [&](const httplib::Request& req, httplib::Response& res) {
        if (foreign(req)) return send_json(res, {{"err", "origine non ammessa"}}, 403);
        if (too_deep_body(req, res)) return;
        json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("event") || !body["event"].is_string())
            return send_json(res, {{"err", "body must be {\"event\": NAME, \"payload\": VALUE}"}},
                             400);
        host.emit(body["event"].get<std::string>(), body.value("payload", json(nullptr)));
        send_json(res, {{"ok", nullptr}});
    });
    server.Get("/test/events", [&](const httplib::Request&, httplib::Response& res) {
        send_json(res, host.events_json());
    });
    server.Get("/test/refused", [&](const httplib::Request&, httplib::Response& res) {
        send_json(res, {{"secret", refused_secret.load()}, {"origin", refused_origin.load()}});
    });

    // Everything else is a path of the embedded page: exact lookup, 404 on a miss.
    server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        auto content = assets::load(req.path);
        if (!content) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        if (auto policy = assets::content_security_policy(req.path))
            res.set_header("Content-Security-Policy", std::string(*policy));
        res.set_content(*content, assets::content_type(req.path));
    });

    port = opt.port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) usage("cannot listen on 127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        usage("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    origin = "http://127.0.0.1:" + std::to_string(port);
    std::cout << "listening on 127.0.0.1:" << port << std::endl;
    server.listen_after_bind();
    host.shut_down();
    runtime.stop();
    runtime.join();
    return 0;
}
