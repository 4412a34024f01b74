#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brindlemark {

// Sorts `subdirs`, the indices in `dirs` of every directory but the root, into one run for each
// parent (`parentOf` gives a directory's parent), in the order of the parents, each run in byte
// order of the names `nameOf` gives, and sets each parent's `firstSubdir` and `subdirCount` to
// its run. Returns false when one parent holds a name twice. The directories of a snapshot file,
// as the reader and a refresh read them.
template <typename Dir, typename NameOf>
bool SortIntoSubdirRuns(std::vector<Dir>& dirs, const std::vector<std::uint32_t>& parentOf,
                        std::vector<std::uint32_t>& subdirs, const NameOf& nameOf) {
    std::sort(subdirs.begin(), subdirs.end(), [&](std::uint32_t a, std::uint32_t b) {
        return parentOf[a] != parentOf[b] ? parentOf[a] < parentOf[b]
                                          : nameOf(dirs[a]) < nameOf(dirs[b]);
    });
    for (std::size_t i = 0; i < subdirs.size(); ++i) {
        Dir& parent = dirs[parentOf[subdirs[i]]];
        if (parent.subdirCount == 0) {
            parent.firstSubdir = static_cast<std::uint32_t>(i);
        } else if (nameOf(dirs[subdirs[i]]) == nameOf(dirs[subdirs[i - 1]])) {
            return false;
        }
        ++parent.subdirCount;
    }
    return true;
}

}  // namespace brindlemark
