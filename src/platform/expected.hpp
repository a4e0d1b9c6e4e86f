#pragma once
// Passing a failure's error up to a caller whose answer holds another kind of value.
#include <expected>

namespace tidemoor {

template <class Failed>
auto pass_error(const Failed& failed) {
    return std::unexpected(failed.error());
}

}  // namespace tidemoor
