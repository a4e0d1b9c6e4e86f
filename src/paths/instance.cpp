#include "paths/instance.hpp"

#include <cstdint>
#include <cstdio>

namespace tidemoor::paths {

namespace fs = std::filesystem;

namespace {

// The same folder spelt with links, "..", or a trailing slash is the same instance.
fs::path normal_form(const fs::path& p) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(p, ec);
    if (ec) out = fs::absolute(p, ec).lexically_normal();
    if (!out.has_filename() && out.has_parent_path() && out != out.root_path())
        out = out.parent_path();
    return out;
}

// FNV-1a: stable across builds and machines, which std::hash is not.
std::uint32_t fnv1a(const std::string& s) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

}  // namespace

std::string application_id_for(const fs::path& data_dir, const fs::path& default_dir) {
    fs::path dir = normal_form(data_dir);
    if (dir == normal_form(default_dir)) return kApplicationId;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".h%08x", static_cast<unsigned>(fnv1a(dir.string())));
    return std::string(kApplicationId) + suffix;
}

std::string application_id(const Paths& paths) {
    return application_id_for(paths.resolve_data_dir(), paths.default_base_dir());
}

}  // namespace tidemoor::paths
