#pragma once

#include <string_view>

namespace brindlemark {

// The order of names and directory keys: bytes compared after mapping A-Z to a-z; where that
// ties, plain byte order decides ("A.txt" < "a.txt"). Equal means byte-equal.
// Returns a negative number, zero or a positive number.
int CompareNames(std::string_view a, std::string_view b) noexcept;

// Strict-weak-order functor over CompareNames, usable with heterogeneous lookup.
struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return CompareNames(a, b) < 0;
    }
};

}  // namespace brindlemark
