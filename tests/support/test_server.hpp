#pragma once
// A scripted HTTP server on 127.0.0.1 (port chosen by the system) for network tests.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace tidemoor::testing {

struct Route {
    int status = 200;
    std::multimap<std::string, std::string> headers;  // e.g. {"Content-Type", "text/xml"}
    std::string body;
    std::chrono::milliseconds delay{0};  // before the headers are sent
    // Sends the body in pieces with a pause between them (a trickling server).
    size_t chunk_size = 0;
    std::chrono::milliseconds chunk_delay{0};
    // Announces the whole body but drops the connection after this many bytes (0: never).
    size_t cut_after = 0;
    // Chunked transfer encoding: no Content-Length (pieces of chunk_size, or the whole body).
    bool chunked = false;
    // Redirect: status 301/302 with Location.
    std::string location;
};

struct LoggedRequest {
    std::string method, path, query;
    std::multimap<std::string, std::string> headers;
};

// A self-signed certificate for 127.0.0.1, made once per test process with openssl; the
// client trusts it as an extra root.
struct TestCertificate {
    std::string cert_file;  // PEM, also the CA file of the client
    std::string key_file;
};
const TestCertificate& test_certificate();

class TestServer {
  public:
    enum class Scheme { Http, Https };
    explicit TestServer(Scheme scheme = Scheme::Http);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path ("https://" for a TLS server)
    std::string url(const std::string& path) const;

    // Scripts the answer for a path (query ignored). Unknown paths answer 404.
    void route(const std::string& path, Route r);
    void route(const std::string& path, std::string body, std::string content_type = "text/xml");
    // A handler of one's own for full control (called on a server thread).
    using Custom = std::function<Route(const LoggedRequest&)>;
    void route_fn(const std::string& path, Custom fn);

    std::vector<LoggedRequest> log() const;
    size_t hits(const std::string& path) const;
    // Stops the server now (pending requests are cut).
    void stop();

  private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    Scheme scheme_;
    mutable std::mutex mutex_;
    std::map<std::string, Custom> routes_;
    std::vector<LoggedRequest> log_;
};

}  // namespace tidemoor::testing
