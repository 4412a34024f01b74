#pragma once

#include <cstdint>

namespace brindlemark {

// Code point `cp` in upper case as Windows takes names that differ only in case for one: its
// simple upper-case mapping where that is a two-way pair, for code points up to U+FFFF; any other
// code point stays as it is.
std::uint32_t UpcaseForNames(std::uint32_t cp) noexcept;

}  // namespace brindlemark
