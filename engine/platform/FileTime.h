#pragma once

#include <cstdint>

namespace brindlemark {

// Times as the compare holds them: 64-bit counts of 100 ns since 1601-01-01 (0: unknown).

// The count between 1601-01-01 and the Unix epoch, 1970-01-01.
inline constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000;

// Unix time (seconds and nanoseconds) as 100 ns counts since 1601-01-01.
constexpr std::uint64_t UnixToFileTime(std::int64_t seconds, std::uint32_t nanoseconds) {
    return static_cast<std::uint64_t>(seconds * 10000000 + kUnixEpochAsFileTime) +
           nanoseconds / 100;
}

}  // namespace brindlemark
