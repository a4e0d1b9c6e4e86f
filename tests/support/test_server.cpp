/*
 * Runs an httplib server on its own thread and answers each GET or POST from a table of per-path
 * functions, logging the request first. Tests fill the table while server threads read it, so
 * mutex_ guards both the table and the log. The Route a function returns becomes one of three
 * responses: chunked, paced or cut short under a known length, or plain. The constructor returns
 * once the server is running; the destructor stops it and joins the thread.
 */
#include "support/test_server.hpp"

#include <httplib.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tidemoor::testing {

const TestCertificate& test_certificate() {
    // The lambda runs on first use, and concurrent callers wait for it; if it throws, the next
    // call tries again. The process id in the folder name keeps test processes running side by
    // side from overwriting each other's key.
    static const TestCertificate cert = [] {
        namespace fs = std::filesystem;
        fs::path dir = fs::temp_directory_path() / ("tidemoor-cert-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        TestCertificate c{(dir / "cert.pem").string(), (dir / "key.pem").string()};
        std::string cmd =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
            c.key_file + "' -out '" + c.cert_file + "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
        // atexit takes a plain function, so the lambda can capture nothing and builds the folder's
        // path again from the process id.
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(
                fs::temp_directory_path() / ("tidemoor-cert-" + std::to_string(::getpid())), ec);
        });
        return c;
    }();
    return cert;
}

namespace {
std::unique_ptr<httplib::Server> make_server(TestServer::Scheme scheme) {
    if (scheme == TestServer::Scheme::Http) return std::make_unique<httplib::Server>();
    const auto& cert = test_certificate();
    return std::make_unique<httplib::SSLServer>(cert.cert_file.c_str(), cert.key_file.c_str());
}
}  // namespace

TestServer::TestServer(Scheme scheme) : server_(make_server(scheme)), scheme_(scheme) {
    server_->set_keep_alive_max_count(100);
    // Headers and body go out in separate writes; without this Nagle and the client's delayed
    // ACK hold each small response back by tens of milliseconds.
    server_->set_tcp_nodelay(true);
    // Short, so stopping never waits long on a client that keeps its connection.
    server_->set_keep_alive_timeout(1);
    server_->set_payload_max_length(64 * 1024 * 1024);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        LoggedRequest logged{req.method, req.path, {}, {}};
        // httplib has already split and decoded the query into a map sorted by key, so the logged
        // text can differ from what was sent: "b=2&a=1" is logged as "a=1&b=2".
        for (auto& [k, v] : req.params) {
            if (!logged.query.empty()) logged.query += '&';
            logged.query += k + "=" + v;
        }
        for (auto& [k, v] : req.headers) logged.headers.emplace(k, v);
        Custom fn;
        {
            // The function is copied under the lock but called after it is released. A slow answer
            // then does not hold up other requests, and a custom function may itself call log() or
            // hits() without deadlock.
            std::lock_guard l(mutex_);
            log_.push_back(logged);
            auto it = routes_.find(req.path);
            if (it != routes_.end()) fn = it->second;
        }
        if (!fn) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        Route r = fn(logged);
        if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
        res.status = r.status;
        std::string type = "application/octet-stream";
        for (auto& [k, v] : r.headers) {
            // The type is kept aside because the calls that set the body take it as an argument;
            // header names compare without regard to case.
            if (strcasecmp(k.c_str(), "Content-Type") == 0)
                type = v;
            else
                res.set_header(k, v);
        }
        if (!r.location.empty()) res.set_header("Location", r.location);
        if (r.chunked) {
            // The provider runs after this handler has returned, so the body lives in a shared
            // pointer that the lambda owns. Ten bytes with a chunk_size of 4 go out as 4, 4 and 2,
            // then done() ends the stream.
            auto body = std::make_shared<std::string>(std::move(r.body));
            size_t chunk = r.chunk_size ? r.chunk_size : std::max<size_t>(body->size(), 1);
            auto pause = r.chunk_delay;
            res.set_chunked_content_provider(type, [body, chunk, pause](size_t offset,
                                                                        httplib::DataSink& sink) {
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                if (pause.count() > 0) std::this_thread::sleep_for(pause);
                return sink.write(body->data() + offset, std::min(chunk, body->size() - offset));
            });
            return;
        }
        if (r.chunk_size == 0 && r.cut_after == 0) {
            res.set_content(r.body, type);
            return;
        }
        auto body = std::make_shared<std::string>(std::move(r.body));
        size_t chunk = r.chunk_size ? r.chunk_size : body->size();
        auto pause = r.chunk_delay;
        // With a body of 10, a chunk_size of 4 and a cut_after of 6, the header announces 10
        // bytes, pieces of 4 and 2 follow, and the call at offset 6 fails the transfer.
        size_t cut = r.cut_after ? r.cut_after : body->size();
        res.set_content_provider(
            body->size(), type,
            [body, chunk, pause, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                if (offset >= cut) return false;  // closes the connection mid-body
                size_t n = std::min({chunk, length, body->size() - offset, cut - offset});
                if (pause.count() > 0) std::this_thread::sleep_for(pause);
                return sink.write(body->data() + offset, n);
            });
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    // Binding here, before the thread starts, makes port_ known to url() at once;
    // listen_after_bind blocks, hence the thread.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
    stop();
}

void TestServer::stop() {
    if (server_) server_->stop();
    // The joinable check lets the destructor call this again after a test has already stopped the
    // server.
    if (thread_.joinable()) thread_.join();
}

std::string TestServer::url(const std::string& path) const {
    return std::string(scheme_ == Scheme::Https ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port_) + path;
}

void TestServer::route(const std::string& path, Route r) {
    // The lambda keeps its own Route and returns a fresh copy per request, so the handler may move
    // the body out of it.
    route_fn(path, [r](const LoggedRequest&) { return r; });
}

void TestServer::route(const std::string& path, std::string body, std::string content_type) {
    Route r;
    r.body = std::move(body);
    r.headers.emplace("Content-Type", std::move(content_type));
    route(path, std::move(r));
}

void TestServer::route_fn(const std::string& path, Custom fn) {
    std::lock_guard l(mutex_);
    routes_[path] = std::move(fn);
}

std::vector<LoggedRequest> TestServer::log() const {
    std::lock_guard l(mutex_);
    return log_;
}

size_t TestServer::hits(const std::string& path) const {
    std::lock_guard l(mutex_);
    size_t n = 0;
    // Requests answered 404 count too, since they are logged before the lookup.
    for (auto& r : log_) n += r.path == path;
    return n;
}

}  // namespace tidemoor::testing
