#include "lib/cmd_system.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "favicon/codecs.hpp"
#include "lib/text.hpp"
#include "platform/files.hpp"

namespace tidemoor::cmd {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) {
    return std::strerror(err);
}

// A file written beside its target and renamed over it only once complete, so that a failed
// download never leaves a partial file nor destroys the one already there.
class StagedFile {
  public:
    explicit StagedFile(fs::path target) : target_(std::move(target)) {}
    ~StagedFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!tmp_.empty()) ::unlink(tmp_.c_str());
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // The file is created at the first byte, so a request that fails before any body
    // leaves nothing behind.
    bool append(const char* p, size_t n) {
        if (fd_ < 0 && !open()) return false;
        while (n > 0) {
            ssize_t w = ::write(fd_, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                error_ = errno_text(errno);
                return false;
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    const std::string& error() const { return error_; }

    std::expected<void, std::string> commit() {
        if (fd_ < 0 && !open()) return std::unexpected(error_);  // an empty body
        if (::fsync(fd_) != 0) return std::unexpected(errno_text(errno));
        int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) return std::unexpected(errno_text(errno));
        if (::rename(tmp_.c_str(), target_.c_str()) != 0) return std::unexpected(errno_text(errno));
        tmp_.clear();
        return {};
    }

  private:
    bool open() {
        tmp_ = platform::temp_path_beside(target_);
        fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ >= 0) return true;
        error_ = errno_text(errno);
        tmp_.clear();
        return false;
    }

    fs::path target_;
    fs::path tmp_;
    int fd_ = -1;
    std::string error_;
};

struct Download {
    StagedFile* file;
    CURL* curl;
    bool status_failed = false;
    bool write_failed = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* d = static_cast<Download*>(user);
    // An error status sends nothing to the file; the transfer stops at once.
    long status = 0;
    curl_easy_getinfo(d->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400 && status <= 599) {
        d->status_failed = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (!d->file->append(data, size * count)) {
        d->write_failed = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return size * count;
}

std::string status_error(CURL* curl, long status, const std::string& url) {
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    return "HTTP status " + std::to_string(status) + " for url (" +
           (effective ? std::string(effective) : url) + ")";
}

// GET `url` through the shared client (http and https only) and stream the body into `path`.
CmdResult download_to(AppState& state, const std::string& url, const fs::path& path) {
    // Declared before the handle, so both outlive it.
    char error_buffer[CURL_ERROR_SIZE] = {};
    StagedFile file(path);
    auto curl = state.http_client.make_request(url);
    if (!curl) return fail(curl_easy_strerror(CURLE_FAILED_INIT));

    Download d{&file, curl.get()};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &d);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    // No total time-out (media can be large and slow), but a server that stops sending
    // altogether must not hold the command and a pool thread for ever.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(state.timeouts.media_stall.count()));
    CURLcode rc = curl_easy_perform(c);

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (d.write_failed) return fail(file.error());
    if (d.status_failed || (rc == CURLE_OK && status >= 400 && status <= 599))
        return fail(status_error(c, status, url));
    if (rc != CURLE_OK)
        return fail(error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(rc));
    if (auto r = file.commit(); !r) return fail(r.error());
    return ok();
}

}  // namespace

CmdResult save_media(AppState& state, const Args& args) {
    TRY_ARG(url, args.text("url"));
    TRY_ARG(path, args.text("path"));
    if (std::string_view(url).starts_with("data:")) {
        auto bytes = favicon::decode_data_url(std::string_view(url).substr(5));
        if (!bytes) return fail(kBadDataUrl);
        if (auto r = platform::atomic_write(path, *bytes); !r) return fail(r.error());
        return ok();
    }
    return download_to(state, url, path);
}

CmdResult system_language(AppState& state, const Args&) {
    return ok(state.host.system_language());
}

CmdResult open_url(AppState& state, const Args& args) {
    TRY_ARG(url, args.text("url"));
    std::string trimmed(text::trim(url));
    std::string lower = text::to_lower_ascii(trimmed);
    bool accepted = lower.starts_with("http://") || lower.starts_with("https://") ||
                    lower.starts_with("mailto:");
    if (!accepted) return fail(kUnsupportedUrl + trimmed);
    // The host hands the address to the desktop's default handler; no shell is involved.
    if (auto error = state.host.open_external(trimmed)) return fail(*error);
    return ok();
}

}  // namespace tidemoor::cmd
