/*
 * Turns the JSON arguments of one command into typed values, or into an error that names the
 * command, the key and what was found instead. The typed readers look a key up through find(),
 * check its JSON type without converting (the text "5" is no integer), and return the value or a
 * CmdError built by invalid() or missing(). Optional readers take an absent key and a null alike
 * as no value; required ones refuse both. too_deep() stands apart: it scans raw text for nesting
 * before a parser sees it.
 */
#include <limits>

#include "lib/command.hpp"

namespace tidemoor {

namespace {

// How a JSON value is described in a type error.
std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
            return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case json::value_t::number_unsigned:
            // Read as unsigned, so a number above the int64_t range is shown as it was sent and
            // not as a negative one.
            return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case json::value_t::number_float:
            // dump() gives the short JSON form, `1.5`, where std::to_string would give 1.500000.
            return "floating point `" + v.dump() + "`";
        case json::value_t::string:
            return "string " + v.dump();
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "unknown";
    }
}

// The value as int64_t, or nothing when it is no integer or does not fit. Floats are refused even
// when whole: 3.0 gives nothing.
std::optional<int64_t> as_i64(const json& v) {
    // is_number_integer() is true for unsigned numbers too; they are left to the range check
    // below, since get<int64_t>() would wrap a large one.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return static_cast<int64_t>(u);
    }
    return std::nullopt;
}

// Call only after as_i64() has refused the value: an unsigned number can then only be too large,
// so 9223372036854775808 is an "invalid value", while a text or a float is an "invalid type".
std::string integer_problem(const json& v) {
    if (v.is_number_unsigned()) return "invalid value: " + describe(v) + ", expected i64";
    return "invalid type: " + describe(v) + ", expected i64";
}

}  // namespace

// Arguments that are absent or no object behave like an empty object: required keys are reported
// missing, optional ones are unset. The pointer refers into the argument object and is valid only
// while that object lives unchanged. A null value is found, not skipped.
const json* Args::find(std::string_view key) const {
    if (!obj_ || !obj_->is_object()) return nullptr;
    auto it = obj_->find(key);
    return it == obj_->end() ? nullptr : &*it;
}

CmdError invalid_arg(std::string_view command, std::string_view key, std::string_view description) {
    return cmd_error("invalid args `" + std::string(key) + "` for command `" +
                     std::string(command) + "`: " + std::string(description));
}

// Scans the text once without recursion, so the nesting it measures cannot exhaust the stack.
// Nothing means the depth stays within the limit, not that the text is valid JSON: brackets are
// not matched by kind. Otherwise the result is the key path to the spot: with limit 1,
// {"a":{"b":1}} gives ["a"] at the second brace, provided max_keys is at least 1.
std::optional<std::vector<std::string>> too_deep(std::string_view s, size_t limit,
                                                 size_t max_keys) {
    std::vector<char> open;         // '{' or '[' of each level
    std::vector<std::string> keys;  // the latest key of each object level, up to max_keys
    bool expect_key = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            // Jumps over the whole string, so brackets and commas inside it do not count. A
            // backslash skips the character after it, which keeps an escaped quote from ending the
            // string.
            size_t j = i + 1;
            while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
            if (expect_key && !open.empty() && open.size() <= max_keys) {
                // Parsing the key with its quotes decodes its escapes. An unterminated string ends
                // at the end of the text, fails to parse without throwing, and is kept as an empty
                // key.
                const json k =
                    json::parse(s.substr(i, std::min(j, s.size() - 1) + 1 - i), nullptr, false);
                // One slot per open level; array levels in between get empty texts so that keys[l]
                // stays in step with open[l].
                keys.resize(open.size());
                keys.back() = k.is_string() ? k.get<std::string>() : std::string();
            }
            expect_key = false;
            i = j;
        } else if (c == '{' || c == '[') {
            open.push_back(c);
            // Forgets the key that an already closed sibling left at this level, so it cannot show
            // up in the path of the new one.
            if (keys.size() >= open.size()) keys.resize(open.size() - 1);
            if (open.size() > limit) {
                std::vector<std::string> path;
                // The path ends at the first array, which has no key to name: {"a":[{"b":{ with
                // limit 3 gives just ["a"].
                for (size_t l = 0; l < keys.size() && l < max_keys && open[l] == '{'; ++l)
                    path.push_back(keys[l]);
                // May be empty, as for [[ with limit 1; that still means too deep, so test the
                // optional and not the vector.
                return path;
            }
            expect_key = c == '{';
        } else if (c == '}' || c == ']') {
            if (!open.empty()) open.pop_back();
            expect_key = false;
        } else if (c == ',') {
            // Only a comma directly inside an object announces a key; in an array the next string
            // is an element.
            expect_key = !open.empty() && open.back() == '{';
        }
    }
    return std::nullopt;
}

CmdError Args::invalid(std::string_view key, std::string_view description) const {
    return invalid_arg(command_, key, description);
}

// For key id of command open the full text reads: invalid args `id` for command `open`: command
// open missing required key id.
CmdError Args::missing(std::string_view key) const {
    return invalid(
        key, "command " + std::string(command_) + " missing required key " + std::string(key));
}

Decoded<std::string> Args::text(std::string_view key) const {
    const json* v = find(key);
    if (!v) return std::unexpected(missing(key));
    if (!v->is_string())
        return std::unexpected(
            invalid(key, "invalid type: " + describe(*v) + ", expected a string"));
    return v->get<std::string>();
}

Decoded<std::optional<std::string>> Args::optional_text(std::string_view key) const {
    const json* v = find(key);
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string())
        return std::unexpected(
            invalid(key, "invalid type: " + describe(*v) + ", expected a string"));
    return std::optional<std::string>(v->get<std::string>());
}

// Accepts the full int64_t range; a present null is a type error here, unlike in
// optional_integer().
Decoded<int64_t> Args::integer(std::string_view key) const {
    const json* v = find(key);
    if (!v) return std::unexpected(missing(key));
    if (auto i = as_i64(*v)) return *i;
    return std::unexpected(invalid(key, integer_problem(*v)));
}

Decoded<std::optional<int64_t>> Args::optional_integer(std::string_view key) const {
    const json* v = find(key);
    if (!v || v->is_null()) return std::optional<int64_t>{};
    if (auto i = as_i64(*v)) return std::optional<int64_t>(*i);
    return std::unexpected(invalid(key, integer_problem(*v)));
}

Decoded<bool> Args::boolean(std::string_view key) const {
    const json* v = find(key);
    if (!v) return std::unexpected(missing(key));
    if (!v->is_boolean())
        return std::unexpected(
            invalid(key, "invalid type: " + describe(*v) + ", expected a boolean"));
    return v->get<bool>();
}

// One bad element fails the whole list, and the error describes that element. Order and duplicates
// are kept, and an empty array gives an empty list.
Decoded<std::vector<int64_t>> Args::integer_list(std::string_view key) const {
    const json* v = find(key);
    if (!v) return std::unexpected(missing(key));
    if (!v->is_array())
        return std::unexpected(
            invalid(key, "invalid type: " + describe(*v) + ", expected a sequence"));
    std::vector<int64_t> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        auto i = as_i64(e);
        if (!i) return std::unexpected(invalid(key, integer_problem(e)));
        out.push_back(*i);
    }
    return out;
}

// Each element must be an object with a text `name` and an array of texts `extensions`; other
// fields are ignored. The first problem ends the decoding, so no partial list is returned, and the
// error carries the argument's key, not the element's position.
Decoded<std::vector<FileFilter>> Args::filter_list(std::string_view key) const {
    const json* v = find(key);
    if (!v) return std::unexpected(missing(key));
    if (!v->is_array())
        return std::unexpected(
            invalid(key, "invalid type: " + describe(*v) + ", expected a sequence"));
    std::vector<FileFilter> out;
    for (const auto& e : *v) {
        if (!e.is_object())
            return std::unexpected(
                invalid(key, "invalid type: " + describe(e) + ", expected struct FileFilter"));
        auto name = e.find("name");
        if (name == e.end()) return std::unexpected(invalid(key, "missing field `name`"));
        if (!name->is_string())
            return std::unexpected(
                invalid(key, "invalid type: " + describe(*name) + ", expected a string"));
        auto exts = e.find("extensions");
        if (exts == e.end()) return std::unexpected(invalid(key, "missing field `extensions`"));
        if (!exts->is_array())
            return std::unexpected(
                invalid(key, "invalid type: " + describe(*exts) + ", expected a sequence"));
        // Both fields have passed their type checks by now, so get() cannot throw on a wrong type.
        FileFilter f{name->get<std::string>(), {}};
        for (const auto& x : *exts) {
            if (!x.is_string())
                return std::unexpected(
                    invalid(key, "invalid type: " + describe(x) + ", expected a string"));
            f.extensions.push_back(x.get<std::string>());
        }
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace tidemoor
