/*
 * Sets up libcurl once for the process and produces easy handles that follow one set of rules.
 * build must succeed first; it creates the share object that lets handles reuse DNS entries, TLS
 * sessions and connections. Copies of an HttpClient point to the same Shared, and the last copy to
 * go cleans it up.
 */
#include "net/http_client.hpp"

#include <mutex>

#include "net/url.hpp"

namespace tidemoor::net {

struct HttpClient::Shared {
    ClientSettings settings;
    CURLSH* share = nullptr;
    // One mutex per kind of shared data, indexed by curl_lock_data in the callbacks.
    std::mutex locks[CURL_LOCK_DATA_LAST];
    // Runs while locks still exists, as curl_share_cleanup calls the lock callbacks. Handles must
    // be gone by then: libcurl refuses to free a share in use.
    ~Shared() {
        if (share) curl_share_cleanup(share);
    }
};

const ClientSettings& HttpClient::settings() const {
    return shared_->settings;
}

namespace {
// The access kind is ignored, so readers exclude each other as well.
void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<std::mutex*>(user)[data].lock();
}
void unlock_cb(CURL*, curl_lock_data data, void* user) {
    static_cast<std::mutex*>(user)[data].unlock();
}
}  // namespace

std::expected<HttpClient, std::string> HttpClient::build(ClientSettings settings) {
    // A function-local static runs the global set-up once; later calls see the stored result.
    static const CURLcode global = curl_global_init(CURL_GLOBAL_ALL);
    if (global != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global)));
    auto shared = std::make_shared<Shared>();
    shared->settings = std::move(settings);
    shared->share = curl_share_init();
    if (!shared->share) return std::unexpected(std::string("curl_share_init failed"));
    curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, lock_cb);
    curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, unlock_cb);
    curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared->locks);
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    return HttpClient(std::move(shared));
}

HttpClient::Easy HttpClient::make_request(const std::string& url) const {
    Easy h(curl_easy_init());
    if (!h) return h;
    CURL* c = h.get();
    const auto& s = shared_->settings;
    // libcurl refuses a blank in an address ("URL using bad/illegal format").
    const std::string address = request_address(url);
    // libcurl copies string options, so address may end with this function.
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_SHARE, shared_->share);
    curl_easy_setopt(c, CURLOPT_USERAGENT, s.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, s.max_redirects);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl can decode
    // Without this, a name lookup time-out may use SIGALRM, which does not suit several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // HTTP/2 is tried over TLS alone; plain http stays at HTTP/1.1.
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // The bundle file is replaced; the system's hashed certificate folder (CAPATH) stays in
    // use, so the extra file adds to the roots.
    if (!s.extra_ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, s.extra_ca_file.c_str());
    // Proxies: libcurl reads http_proxy/https_proxy/no_proxy from the environment itself.
    return h;
}

}  // namespace tidemoor::net
