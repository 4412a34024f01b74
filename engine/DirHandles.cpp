#include "DirHandles.h"

#include "CDirIndex.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

CDirHandles::Worker::Worker()
    : node{{CDirNode::kNoParent, CDirNode::kNoParent}, {CDirNode::kNoParent, CDirNode::kNoParent}} {
}

CDirHandles::CDirHandles(const CDirIndex& index, bool keep) : m_index(index), m_bKeep(keep) {}

CDirHandles::~CDirHandles() = default;

void CDirHandles::SetRoots(std::shared_ptr<IDirectory> one, std::shared_ptr<IDirectory> two) {
    m_sides[0].root = std::move(one);
    m_sides[1].root = std::move(two);
}

void CDirHandles::SetWorkers(unsigned workers) {
    m_workers.resize(workers);
}

void CDirHandles::SetPrivate(unsigned worker, bool own) {
    m_workers[worker].own = own;
}

void CDirHandles::ReleaseWorker(unsigned worker) {
    m_workers[worker] = Worker();
}

bool CDirHandles::Side::Find(std::uint32_t id, std::shared_ptr<IDirectory>& found) {
    CacheShard& shard = Shard(id);
    std::lock_guard lock(shard.mutex);
    if (const std::shared_ptr<IDirectory>* kept = shard.open.Find(id)) {
        found = *kept;
        return true;
    }
    return false;
}

IDirectory* CDirHandles::Open(int side, std::uint32_t id, unsigned worker) {
    Side& s = m_sides[side];
    if (m_index.Node(id).m_nParent == CDirNode::kNoParent) {
        return s.root.get();
    }
    // A worker tests runs of neighbouring pairs, mostly of one directory: it first looks at the
    // directory it opened last, without taking the shared cache's lock. Two of them: a
    // directory's own pair looks in its parent, its files in it.
    Worker& last = m_workers[worker];
    for (int k = 0; m_bKeep && k < 2; ++k) {
        if (last.node[side][k] == id) {
            return last.dir[side][k].get();
        }
    }
    std::shared_ptr<IDirectory> dir = !m_bKeep   ? OpenFromRoot(s, id, side + 1)
                                      : last.own ? OpenOwn(s, last.cache[side], id, side + 1)
                                                 : OpenShared(s, id, side + 1);
    const int k = last.older[side];
    last.node[side][k] = id;
    last.dir[side][k] = std::move(dir);
    last.older[side] = k ^ 1;
    return last.dir[side][k].get();
}

template <class Find, class Keep>
std::shared_ptr<IDirectory> CDirHandles::OpenChain(const Side& s, std::uint32_t id, int nRoot,
                                                   Find find, Keep keep) const {
    std::vector<std::uint32_t> chain{id};
    std::shared_ptr<IDirectory> dir;
    if (find(id, dir)) {
        return dir;
    }
    for (;;) {
        const std::uint32_t parent = m_index.Node(chain.back()).m_nParent;
        if (m_index.Node(parent).m_nParent == CDirNode::kNoParent) {
            dir = s.root;
            break;
        }
        if (find(parent, dir)) {
            break;
        }
        chain.push_back(parent);
    }
    // Far from the nearest handle at hand (a worker that comes back to a deep chain of
    // directories): all but the last two levels in one step of the file system's, which keeps
    // only where it lands.
    if (chain.size() > 3 && dir) {
        std::vector<std::string_view> names;
        for (std::size_t k = chain.size(); k-- > 2;) {
            names.push_back(m_index.Node(chain[k]).Name(nRoot));
        }
        dir = std::shared_ptr<IDirectory>(dir->OpenDescendant(names));
        keep(chain[2], dir);
        chain.resize(2);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const CDirNode& node = m_index.Node(*it);
        // An open takes any spelling of a name where names ignore case: a directory of exactly
        // its name is looked for first.
        EntryInfo info;
        if (dir && node.m_bExactName && !dir->Lookup(node.Name(nRoot), LOOKUP_EXACT_NAME, info)) {
            dir = nullptr;
        }
        dir = dir ? std::shared_ptr<IDirectory>(dir->OpenDirectory(node.Name(nRoot))) : nullptr;
        keep(*it, dir);
    }
    return dir;
}

std::shared_ptr<IDirectory> CDirHandles::OpenFromRoot(const Side& s, std::uint32_t id,
                                                      int nRoot) const {
    return OpenChain(
        s, id, nRoot, [](std::uint32_t, std::shared_ptr<IDirectory>&) { return false; },
        [](std::uint32_t, const std::shared_ptr<IDirectory>&) {});
}

std::shared_ptr<IDirectory> CDirHandles::OpenOwn(const Side& s, CHandleCache& own, std::uint32_t id,
                                                 int nRoot) const {
    return OpenChain(
        s, id, nRoot,
        [&own](std::uint32_t node, std::shared_ptr<IDirectory>& dir) {
            const std::shared_ptr<IDirectory>* kept = own.Find(node);
            if (kept) {
                dir = *kept;
            }
            return kept != nullptr;
        },
        [&own](std::uint32_t node, const std::shared_ptr<IDirectory>& dir) { own.Put(node, dir); });
}

// The directories are opened outside the cache's locks, which are held only to look and to
// keep: an open is a system call, and every worker passes through here. Another worker may have
// opened one meanwhile: either handle will do.
std::shared_ptr<IDirectory> CDirHandles::OpenShared(Side& s, std::uint32_t id, int nRoot) const {
    return OpenChain(
        s, id, nRoot,
        [&s](std::uint32_t node, std::shared_ptr<IDirectory>& dir) { return s.Find(node, dir); },
        [&s](std::uint32_t node, const std::shared_ptr<IDirectory>& dir) {
            CacheShard& shard = s.Shard(node);
            std::shared_ptr<IDirectory> evicted;  // closed after the lock is let go
            std::lock_guard lock(shard.mutex);
            evicted = shard.open.Put(node, dir);
        });
}

}  // namespace brindlemark
