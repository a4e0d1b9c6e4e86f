#pragma once
// The command protocol: argument decoding, answers and the database rule.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "repo/db.hpp"
#include "state/app_state.hpp"
#include "state/host.hpp"

namespace tidemoor {

// An answer already encoded as JSON text (large lists are written straight into a buffer).
struct RawJson {
    std::string text;
};
using CmdValue = std::variant<json, RawJson>;

// An error answer: a JSON string, or the record of import_opml.
struct CmdError {
    json value;
};
using CmdResult = std::expected<CmdValue, CmdError>;

inline CmdError cmd_error(std::string message) {
    return CmdError{json(std::move(message))};
}
inline CmdError cmd_error(const repo::DbError& e) {
    return cmd_error(e.message);
}
inline CmdResult ok(json v = nullptr) {
    return CmdValue(std::move(v));
}
inline CmdResult fail(std::string message) {
    return std::unexpected(cmd_error(std::move(message)));
}
inline CmdResult fail(const repo::DbError& e) {
    return std::unexpected(cmd_error(e));
}
// null for a statement that ran, else its error.
inline CmdResult null_or_error(const repo::DbResult<void>& r) {
    return r ? ok() : fail(r.error());
}

template <class T>
using Decoded = std::expected<T, CmdError>;

// The arguments of one invocation, decoded by key with the protocol's rules: types are
// strict (no fractions, exponents, quoted numbers or 0/1 booleans), integers must fit in
// i64, a missing required key or a null required value is an error, extra keys are ignored.
class Args {
  public:
    Args(std::string_view command, const json* object) : command_(command), obj_(object) {}

    Decoded<std::string> text(std::string_view key) const;
    Decoded<std::optional<std::string>> optional_text(std::string_view key) const;
    Decoded<int64_t> integer(std::string_view key) const;
    Decoded<std::optional<int64_t>> optional_integer(std::string_view key) const;
    Decoded<bool> boolean(std::string_view key) const;
    Decoded<std::vector<int64_t>> integer_list(std::string_view key) const;
    Decoded<std::vector<FileFilter>> filter_list(std::string_view key) const;

    std::string_view command() const { return command_; }

  private:
    const json* find(std::string_view key) const;
    CmdError invalid(std::string_view key, std::string_view description) const;
    CmdError missing(std::string_view key) const;
    std::string_view command_;
    const json* obj_;
};

// The argument error of a command for one key: "invalid args `KEY` for command `NAME`: ...".
CmdError invalid_arg(std::string_view command, std::string_view key, std::string_view description);

// Arguments nesting deeper than this are refused before anything recursive (parsing into a
// tree that is copied, encoding, comparing) touches them: each level costs stack there.
inline constexpr size_t kMaxArgDepth = 256;
inline constexpr std::string_view kTooDeepText = "recursion limit exceeded";

// When the JSON text nests arrays and objects deeper than `limit` levels (the outermost one is
// level 1): the keys of the objects on the way to the excess, outermost first, at most
// `max_keys` of them and stopping at the first array. Nothing when the text nests no deeper.
// One pass over the text, whatever it holds.
std::optional<std::vector<std::string>> too_deep(std::string_view json_text, size_t limit,
                                                 size_t max_keys = 1);

// Decodes one argument or returns its error from the enclosing handler.
#define TRY_ARG(var, expr)                                             \
    auto var##_decoded = (expr);                                       \
    if (!var##_decoded) return std::unexpected(var##_decoded.error()); \
    auto var = std::move(*var##_decoded)

// The database rule: hold the lock for the whole of the work; a start-up failure answers its
// stored text unchanged.
template <class F>
CmdResult with_db(AppState& state, F&& work) {
    return state.database.with([&](DbSlot& slot) -> CmdResult {
        if (auto* failure = std::get_if<std::string>(&slot))
            return std::unexpected(cmd_error(*failure));
        return work(std::get<repo::Db>(slot));
    });
}

using Handler = CmdResult (*)(AppState& state, const Args& args);

}  // namespace tidemoor
