/*
 * Downloads an announced package, verifies it and hands it to the system's installer.
 * install_update streams the body into a partial file, fetches the signature, checks file and
 * comment, and only then renames the file and calls hand_over. That order must stay, since each
 * step relies on the one before. Calls share two process-wide flags: g_running admits one download
 * at a time, and update_cancel() stops the running one.
 */
#include "update/install.hpp"

#include "net/request.hpp"
#include "platform/expected.hpp"
#include "platform/private_dir.hpp"
#include "text/text.hpp"
#include "update/file_name.hpp"
#include "update/signature.hpp"

namespace tidemoor::update {

namespace fs = std::filesystem;

// One flag for the process. Both the package fetch and the signature fetch watch it.
std::atomic<bool>& update_cancel() {
    static std::atomic<bool> flag{false};
    return flag;
}

// True once kStep bytes have come since the last report, or when the total is reached. For a total
// of 10 arriving as 4 and 6, with a larger step, only the second call reports.
bool ProgressGate::add(uint64_t n) {
    received_ += n;
    if (received_ - reported_ >= kStep || received_ == total_) {
        reported_ = received_;
        return true;
    }
    return false;
}

fs::path download_folder(const fs::path& cache_dir) {
    return cache_dir / kFolderName;
}

// Matches exactly, so the extension has to come in lower case, as lower_extension gives it.
bool is_allowed_package(std::string_view extension) {
    return extension == "deb" || extension == "rpm" || extension == "flatpakref";
}

namespace {

// One download at a time: a second one would share the cancel flag and the partial file.
std::atomic<bool> g_running{false};

// exchange sets the flag and returns its old value in one step, so of two simultaneous calls only
// one becomes owner. The other must not clear the flag on its way out, or a third could start
// beside the first.
struct RunningGuard {
    bool owner;
    RunningGuard() : owner(!g_running.exchange(true)) {}
    ~RunningGuard() {
        if (owner) g_running = false;
    }
};

// The signature lives beside the package, under the same address with ".minisig" added.
std::expected<std::string, std::string> fetch_signature(const InstallContext& ctx,
                                                        const std::string& url) {
    net::RequestOptions options;
    options.https_only = true;
    options.max_body = kSignatureCap;
    options.stall = ctx.stall;
    options.cancel = &update_cancel();
    auto r = net::fetch(ctx.client, url + ".minisig", options);
    if (!r)
        return std::unexpected("firma dell'aggiornamento non disponibile: " + r.error().message);
    return std::move(r->body);
}

// Runs after the rename, so a refused package stays in the folder and the messages can give its
// path. ctx.open returns an error text, or nothing on success.
std::expected<void, std::string> hand_over(const InstallContext& ctx, const std::string& final_name,
                                           const fs::path& final_path) {
    std::string ext = lower_extension(final_name);
    if (ext == "msi" || ext == "exe")
        return std::unexpected("pacchetto per Windows: non installabile su questo sistema (" +
                               final_path.string() + ")");
    if (!is_allowed_package(ext))
        return std::unexpected("tipo di pacchetto non ammesso: " + final_path.string());
    if (!ctx.open)
        return std::unexpected(std::string("nessun programma di installazione disponibile"));
    if (auto error = ctx.open(final_path.string())) return std::unexpected(*error);
    return {};
}

}  // namespace

namespace {

// What the package must be before it is handed over.
std::expected<void, std::string> check_comment(const std::string& comment, const std::string& name,
                                               const std::string& version) {
    auto release = parse_release_comment(comment);
    if (release && release->file == name && release->version == version) return {};
    return std::unexpected(std::string(kBadSignature) + ": il commento fidato non nomina \"file:" +
                           name + " version:" + version + "\" (trovato: \"" + comment + "\")");
}

}  // namespace

// Gives true once the package is handed over, false when the user's cancel stopped it, and an
// error text otherwise.
std::expected<bool, std::string> install_update(const InstallContext& ctx, const std::string& url,
                                                const UpdateInfo& announced) {
    if (!std::string_view(url).starts_with("https://"))
        return std::unexpected(std::string(kBadAddress));
    // Only what the description offers now, and never the same version or an older one.
    if (url != announced.url) return std::unexpected(std::string(kNotAnnounced));
    if (!is_newer_version(announced.version, ctx.settings.running_version))
        return std::unexpected("la versione annunciata (" + announced.version +
                               ") non è più recente di quella in uso (" +
                               ctx.settings.running_version + ")");
    RunningGuard running;
    if (!running.owner) return std::unexpected(std::string(kAlreadyRunning));
    std::atomic<bool>& cancel = update_cancel();
    // Cleared only by the owner of the guard: a refused second call would otherwise wipe out a
    // cancel meant for the running download.
    cancel = false;

    const std::string final_name = download_file_name(url);
    const std::string partial_name = partial_file_name(final_name);
    const uint64_t cap = ctx.settings.max_package;
    const std::string too_large = std::string(kTooLarge) + ": oltre " + text::size_text(cap);

    // The folder and the partial file are made once the answer has come.
    std::optional<platform::PrivateDir> dir;
    platform::UniqueFd file;
    std::optional<ProgressGate> gate;
    std::string setup_error;
    bool cancelled = false;
    bool oversized = false;
    // Does its work once, with `gate` as the mark that it ran. An unknown length becomes total 0.
    // It cannot return an error, so it leaves one in setup_error for the body callback to stop
    // with.
    auto setup = [&](int64_t length) {
        if (gate) return;
        gate.emplace(length > 0 ? static_cast<uint64_t>(length) : 0);
        if (gate->total() > cap) {
            oversized = true;
            setup_error = too_large;
            return;
        }
        auto d = platform::PrivateDir::open(ctx.folder);
        if (!d) {
            setup_error = d.error();
            return;
        }
        dir.emplace(std::move(*d));
        auto f = dir->create_file(partial_name);
        if (!f) {
            setup_error = f.error();
            return;
        }
        file = std::move(*f);
    };

    net::RequestOptions options;
    options.https_only = true;
    options.identity = true;
    options.max_body = 0;
    options.stall = ctx.stall;
    options.cancel = &cancel;
    auto r = net::fetch_stream(
        ctx.client, url, options,
        [&](std::string_view piece) -> std::expected<void, std::string> {
            // The head callback has to run before the first piece, because `gate` is read below
            // without a test.
            if (!setup_error.empty()) return std::unexpected(setup_error);
            if (cancel) {
                cancelled = true;
                return std::unexpected(std::string("annullato"));
            }
            // A body longer than announced, or an unannounced one without end, stops here.
            const uint64_t limit = gate->total() != 0 ? gate->total() : cap;
            // received never passes the limit, so the subtraction cannot wrap. With 1000 announced
            // and 900 received, a piece of 150 exceeds the remaining 100 and is refused before it
            // is written.
            if (piece.size() > limit - gate->received()) {
                oversized = true;
                return std::unexpected(gate->total() != 0 ? std::string(kIncomplete) : too_large);
            }
            if (auto w = platform::write_all(file.get(), piece); !w)
                return std::unexpected(dir->path().string() + "/" + partial_name + ": " +
                                       w.error());
            if (gate->add(piece.size()) && ctx.progress)
                ctx.progress(gate->received(), gate->total());
            return {};
        },
        [&](const net::Response&, int64_t length) { setup(length); });

    // Works at any stage: without a folder there is nothing to remove.
    auto drop_partial = [&] {
        file.reset();
        if (dir) (void)dir->remove(partial_name);
    };
    // A cancel is noticed by the body callback or by the fetch itself. It is tested first, so that
    // it is not reported as a failure.
    if (cancelled || (!r && r.error().kind == net::FetchErrorKind::Cancelled)) {
        drop_partial();
        return false;
    }
    // r can be a success here when the head announced too much and no piece followed to carry the
    // error.
    if (oversized) {
        drop_partial();
        return std::unexpected(r ? too_large : r.error().message);
    }
    // Likewise covers a folder or file that could not be made when the body was empty.
    if (!setup_error.empty()) return std::unexpected(setup_error);
    if (!r) {
        // The connection ended before the announced length.
        if (r.error().curl_code == CURLE_PARTIAL_FILE) {
            drop_partial();
            return std::unexpected(std::string(kIncomplete));
        }
        if (r.error().curl_code == CURLE_OPERATION_TIMEDOUT)
            return std::unexpected("download fermo: nessun dato da " +
                                   std::to_string(ctx.stall.count()) + " secondi (" +
                                   r.error().message + ")");
        return std::unexpected(r.error().message);
    }
    // With no setup error, this means that setup never ran. `gate` may be read from here on.
    if (!dir || !file) return std::unexpected(std::string("risposta senza contenuto"));

    // Longer bodies were stopped while streaming, so this catches shorter ones. Total 0 leaves
    // nothing to compare.
    if (gate->total() != 0 && gate->received() != gate->total()) {
        drop_partial();
        return std::unexpected(std::string(kIncomplete));
    }
    // Without an announced length, add has no total to reach, so the last count is reported here.
    if (ctx.progress) ctx.progress(gate->received(), gate->final_total());

    // The partial file is checked through its own descriptor, and gets its final name only
    // once it verified: no unverified package ever lies there under a package's name.
    auto signature = fetch_signature(ctx, url);
    // A cancel during this fetch also makes it fail, hence the test of the flag before the error
    // is passed on.
    if (!signature) {
        drop_partial();
        if (cancel) return false;
        return pass_error(signature);
    }
    auto comment = verify_signature(file.get(), *signature, ctx.settings.public_keys);
    if (!comment) {
        drop_partial();
        return pass_error(comment);
    }
    if (auto c = check_comment(*comment, final_name, announced.version); !c) {
        drop_partial();
        return pass_error(c);
    }
    (void)dir->remove(final_name);
    // A previous package of that name was removed just before; that result is ignored, as there
    // may have been none.
    if (auto m = dir->rename(partial_name, final_name); !m) return pass_error(m);
    const fs::path final_path = dir->path() / final_name;
    // Needs the descriptor still open, to compare the file now under the final name with the one
    // that was verified. Closing it earlier would leave nothing to compare with.
    if (!dir->holds(final_name, file.get()))
        return std::unexpected("il file scaricato è stato sostituito: " + final_path.string());
    file.reset();
    if (auto h = hand_over(ctx, final_name, final_path); !h) return pass_error(h);
    return true;
}

}  // namespace tidemoor::update
