#pragma once
// The one HTTP client of the process (libcurl). Every request is built in one place, so
// that all of them follow the same rules: the program's user agent, a 10 s connect time-out,
// at most 10 redirects, http and https only (redirects too), decoded gzip/deflate/brotli/
// zstd bodies, no signals, proxies from the environment and the system's certificate roots.
#include <curl/curl.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace tidemoor::net {

inline constexpr const char* kUserAgent = "Tidemoor/" TIDEMOOR_VERSION;

struct ClientSettings {
    std::string user_agent = kUserAgent;
    std::chrono::milliseconds connect_timeout{10'000};
    long max_redirects = 10;
    // A certificate file trusted besides the system's roots (tests over loopback TLS).
    std::string extra_ca_file;
};

class HttpClient {
  public:
    // Initialises libcurl (call before any thread starts) and the shared connection cache.
    static std::expected<HttpClient, std::string> build(ClientSettings settings = {});

    // A fresh easy handle with the client's rules applied; the caller adds its URL,
    // time-out and body handling. Handles share the client's connection and DNS caches.
    struct EasyDeleter {
        void operator()(CURL* h) const { curl_easy_cleanup(h); }
    };
    using Easy = std::unique_ptr<CURL, EasyDeleter>;
    Easy make_request(const std::string& url) const;

    const ClientSettings& settings() const;

  private:
    struct Shared;
    explicit HttpClient(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
    std::shared_ptr<Shared> shared_;
};

}  // namespace tidemoor::net
