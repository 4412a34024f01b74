#pragma once

#include <cstddef>
#include <string_view>

namespace brindlemark {

// A byte with A-Z mapped to a-z, as the name order folds it.
inline unsigned char FoldAscii(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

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

// The order of names and keys where names that differ only in case are one (a file system whose
// NamesIgnoreCase is true: Windows). Names are read as UTF-8 (surrogate code points included, as
// the Windows layer writes unpaired ones) and compared code point by code point, each first
// mapped to upper case as Windows maps names (NameCase.h) and then A-Z to a-z, so that ASCII
// names keep the order of CompareNames. A byte that starts no UTF-8 sequence compares as itself,
// after every code point. Names that differ only in case compare equal (0); the order of any
// other two is that of CompareNames wherever both are ASCII.
int CompareNamesIgnoringCase(std::string_view a, std::string_view b) noexcept;

// True when `a` and `b` name one entry where names ignore case (CompareNamesIgnoringCase gives 0).
bool NamesEqualIgnoringCase(std::string_view a, std::string_view b) noexcept;

// A hash of `name` under NamesEqualIgnoringCase: names that name one entry where names ignore
// case hash alike.
std::size_t HashNameIgnoringCase(std::string_view name) noexcept;

// Strict-weak-order functor over CompareNamesIgnoringCase, usable with heterogeneous lookup.
struct NameLessIgnoringCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return CompareNamesIgnoringCase(a, b) < 0;
    }
};

}  // namespace brindlemark
