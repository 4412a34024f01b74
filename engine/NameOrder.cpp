#include "NameOrder.h"

#include <cstring>

namespace brindlemark {

namespace {
inline unsigned char Fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}
}  // namespace

int CompareNames(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    int tie = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca == cb) {
            continue;
        }
        const unsigned char fa = Fold(ca);
        const unsigned char fb = Fold(cb);
        if (fa != fb) {
            return fa < fb ? -1 : 1;
        }
        if (tie == 0) {
            tie = ca < cb ? -1 : 1;  // first raw difference decides a folded tie
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return tie;
}

}  // namespace brindlemark
