#pragma once

#include <cstdint>

namespace brindlemark {

// How loosely the three time tests compare, for copies whose clocks or file systems round:
// FAT keeps modification times to 2 s, and some tools shift times by an hour across daylight
// saving. Off by default (zero tolerance, no hour shift): times then equal only when equal.
struct CTimeTolerance {
    // The most two times may differ by and still count as equal, in 100 ns units.
    std::uint64_t m_nTolerance = 0;
    // Two times that differ by an hour, give or take the tolerance, count as equal too.
    bool m_bIgnoreHourShift = false;

    // One hour in 100 ns units.
    static constexpr std::uint64_t kHour = 3600ull * 10000000ull;

    // True when either setting loosens the comparison.
    constexpr bool Active() const { return m_nTolerance != 0 || m_bIgnoreHourShift; }

    // Whether the times `a` and `b` (100 ns counts) count as equal. While the tolerance is
    // active, a creation time of 0 (`creation` true: the file system does not report it) is
    // unknown and equals any time; while it is off, that 0 is compared like any other time.
    constexpr bool Equal(std::uint64_t a, std::uint64_t b, bool creation) const {
        if (a == b) {
            return true;
        }
        if (!Active()) {
            return false;
        }
        if (creation && (a == 0 || b == 0)) {
            return true;
        }
        const std::uint64_t d = a > b ? a - b : b - a;
        if (d <= m_nTolerance) {
            return true;
        }
        if (!m_bIgnoreHourShift) {
            return false;
        }
        const std::uint64_t fromHour = d > kHour ? d - kHour : kHour - d;
        return fromHour <= m_nTolerance;
    }
};

}  // namespace brindlemark
