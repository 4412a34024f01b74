#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CCompareEngine.h"
#include "CDirIndex.h"
#include "CNameList.h"
#include "MemoryFileSystem.h"
#include "NameOrder.h"

namespace brindlemark {
namespace {

std::vector<std::string> Drain(CNameList& list) {
    std::vector<std::string> names;
    while (!list.IsEmpty()) {
        names.push_back(list.PopFront());
    }
    return names;
}

struct OrderCase {
    const char* a;
    const char* b;
    int sign;
};

TEST(NameOrder, FoldsAsciiCaseThenBreaksTiesByBytes) {
    const OrderCase cases[] = {
        {"a", "B", -1},
        {"B", "a", 1},
        {"A.txt", "a.txt", -1},
        {"abc", "abc", 0},
        {"ab", "abc", -1},
        {"Sub-x/", "Sub/", -1},
        {"Sub/", "Sub/Deep/", -1},
        {"Sub/Deep/", "Sub0/", -1},
        {"_", "a", -1},
        {"Z", "_", 1},
        {"z\xc3\xa9", "Z\xc3\xa9", 1},
        {"", "a", -1},
        {"ABC", "abd", -1},
        {"aBc", "AbC", 1},
    };
    for (const OrderCase& c : cases) {
        const int r = CompareNames(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(CompareNames(c.b, c.a) > 0, c.sign < 0) << "antisymmetry " << c.a;
    }
}

TEST(NameList, InsertKeepsASortedSetOfByteEqualNames) {
    CNameList list;
    for (const char* name : {"b", "A", "c", "a", "A", "B.txt", "b.txt", "b"}) {
        list.Insert(name);
    }
    EXPECT_EQ(list.Size(), 6u);
    EXPECT_EQ(Drain(list), (std::vector<std::string>{"A", "a", "b", "B.txt", "b.txt", "c"}));
}

// A second listing of a directory is merged into the first: only the names not present yet
// are added, in order, whatever the state of either list; the views stay valid.
TEST(NameList, MergeAddsOnlyTheNamesNotPresent) {
    struct Case {
        std::vector<std::string> into, from;
        std::size_t popped;  // names taken from the front of `into` first
        std::vector<std::string> expected;
    };
    const std::string longName(300, 'x');  // longer than a first block
    const Case cases[] = {
        {{}, {"b", "a"}, 0, {"a", "b"}},
        {{"b", "a"}, {}, 0, {"a", "b"}},
        {{"a", "c", "e"}, {"e", "d", "a", "B"}, 0, {"a", "B", "c", "d", "e"}},
        {{"a", "c", "e"}, {"a", "b"}, 1, {"a", "b", "c", "e"}},  // a popped name is gone
        {{"a", longName}, {longName, "A", "z"}, 0, {"A", "a", longName, "z"}},
        // Names of each side between and after the other's.
        {{"a", "c", "x", "y"}, {"b", "c", "d"}, 0, {"a", "b", "c", "d", "x", "y"}},
        {{"m"}, {"a", "b", "m", "z"}, 0, {"a", "b", "m", "z"}},
    };
    for (const Case& c : cases) {
        CNameList into, from;
        for (const std::string& name : c.into) {
            into.Insert(name);
        }
        for (const std::string& name : c.from) {
            from.Insert(name);
        }
        from.SortNow();
        for (std::size_t i = 0; i < c.popped; ++i) {
            into.PopFront();
        }
        into.Merge(std::move(from));
        EXPECT_TRUE(from.IsEmpty());
        EXPECT_EQ(Drain(into), c.expected) << c.expected.size();
    }
}

// A list whose storage was shared keeps its copies of the names through a merge either way
// round (so a name's address still names it for whoever keeps something beside it), and its
// bytes outlive it for whoever holds the storage.
TEST(NameList, SharedStorageKeepsItsCopiesOfTheNames) {
    for (const bool sharedIsInto : {true, false}) {
        CNameList shared, other;
        std::vector<std::string_view> stored;
        const std::string longName(300, 'q');  // a block of its own
        for (const std::string& name : {std::string("b"), std::string("a"), longName}) {
            stored.push_back(shared.Insert(name));
        }
        other.Insert("a");
        other.Insert("c");
        std::shared_ptr<const void> storage = shared.ShareStorage();
        CNameList merged;
        if (sharedIsInto) {
            shared.Merge(std::move(other));
            merged = std::move(shared);
        } else {
            other.Merge(std::move(shared));
            merged = std::move(other);
        }
        EXPECT_TRUE(merged.Shared()) << sharedIsInto;
        std::vector<std::string> names;
        std::vector<const char*> addresses;
        for (const CNameNode& node : merged) {
            names.emplace_back(node);
            addresses.push_back(node.data());
        }
        EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", longName})) << sharedIsInto;
        EXPECT_EQ(addresses[0], stored[1].data()) << sharedIsInto;
        EXPECT_EQ(addresses[1], stored[0].data()) << sharedIsInto;
        EXPECT_EQ(addresses[3], stored[2].data()) << sharedIsInto;

        // The names as they were stored, run by run, while only the storage holds them.
        merged.Clear();
        std::vector<std::string> visited;
        CNameList::ForEachStored(stored[0].data(), stored[1].data() + stored[1].size() + 1,
                                 [&](std::string_view name) { visited.emplace_back(name); });
        EXPECT_EQ(visited, (std::vector<std::string>{"b", "a"}));
        EXPECT_FALSE(merged.Shared());
    }
}

TEST(NameList, ContainsPopFrontAndEmptyList) {
    CNameList list;
    EXPECT_FALSE(list.Contains("x"));
    EXPECT_EQ(list.PopFront(), "");
    EXPECT_TRUE(list.IsEmpty());

    list.Insert("abc");
    EXPECT_TRUE(list.Contains("abc"));
    EXPECT_FALSE(list.Contains("ABC"));  // equal means byte-equal
    list.Insert("ABC");
    EXPECT_TRUE(list.Contains("ABC"));
    // Insertions after reads merge into what is left.
    EXPECT_EQ(list.PopFront(), "ABC");
    list.Insert("aaa");
    list.Insert("zzz");
    EXPECT_EQ(Drain(list), (std::vector<std::string>{"aaa", "abc", "zzz"}));
    EXPECT_EQ(list.PopFront(), "");
}

// Names that differ only in case are one name, whichever root gives it first and whether it
// meets the other spelling in the unsorted tail or in the sorted part: each root's spelling stays,
// root one's in front.
TEST(NameList, IgnoringCaseKeepsOneNameWithEachRootsSpelling) {
    struct Insertion {
        const char* name;
        int nRoot;
    };
    // Spellings: root one's, root two's.
    using Spelled = std::pair<std::string, std::string>;
    const std::vector<Spelled> expected = {
        {".", "."},
        {"b", "B"},
        {"only-two", "only-two"},
        {"Readme.txt", "README.TXT"},
        {"x", "x"},
        {"\xc3\x84rger", "\xc3\xa4rger"},
    };
    const std::vector<std::vector<Insertion>> batches[] = {
        {{{"Readme.txt", 1},
          {"README.TXT", 2},
          {"b", 1},
          {"B", 2},
          {".", 1},
          {".", 2},
          {"only-two", 2},
          {"x", 1},
          {"\xc3\xa4rger", 2},
          {"\xc3\x84rger", 1}}},
        {{{"README.TXT", 2}, {"B", 2}, {".", 2}, {"only-two", 2}, {"\xc3\xa4rger", 2}},
         {{"x", 1}, {"b", 1}, {"Readme.txt", 1}, {".", 1}, {"\xc3\x84rger", 1}}},
    };
    for (const auto& inBatches : batches) {
        CNameList list;
        list.SetIgnoreCase(true);
        for (const std::vector<Insertion>& batch : inBatches) {
            for (const Insertion& i : batch) {
                list.Insert(i.name, i.nRoot);
            }
            list.Size();  // sorts what came so far: the next batch merges into it
        }
        std::vector<Spelled> spelled;
        for (const CNameNode& node : list) {
            spelled.emplace_back(list.Spelling(node, 1), list.Spelling(node, 2));
        }
        EXPECT_EQ(spelled, expected) << inBatches.size() << " batches";
        EXPECT_TRUE(list.Contains("readme.TXT"));
        EXPECT_TRUE(list.Contains("\xc3\xa4RGER"));
        EXPECT_FALSE(list.Contains("Readme"));
        EXPECT_EQ(list.PopFront(), ".");
        EXPECT_EQ(list.PopFront(), "b");
    }
}

// One root may give two spellings of a name (a folder that tells case apart): then each spelling,
// the other root's too, is a name of its own, paired byte for byte, whichever came first, in one
// batch or across two (where the first merged it with the other root's spelling).
TEST(NameList, TwoSpellingsFromOneRootAreEachANameOfTheirOwn) {
    const struct {
        std::vector<std::vector<const char*>> batches;  // root one's, in this order
        std::vector<std::string> names;
    } cases[] = {
        {{{"index.html", "Index.html"}}, {"Index.html", "index.HTML", "index.html"}},
        {{{"Index.html", "index.html"}}, {"Index.html", "index.HTML", "index.html"}},
        {{{"index.html"}, {"Index.html"}}, {"Index.html", "index.HTML", "index.html"}},
        {{{"Index.html"}, {"index.html"}}, {"Index.html", "index.HTML", "index.html"}},
        {{{"index.html"}, {"INDEX.html", "Index.html"}},
         {"INDEX.html", "Index.html", "index.HTML", "index.html"}},
        {{{"index.HTML", "Index.html"}}, {"Index.html", "index.HTML"}},
    };
    for (const auto& c : cases) {
        CNameList list;
        list.SetIgnoreCase(true);
        list.Insert("index.HTML", 2);
        list.Insert("other", 1);
        for (const auto& batch : c.batches) {
            for (const char* name : batch) {
                list.Insert(name, 1);
            }
            list.Size();  // sorts what came so far: the next batch merges into it
        }
        std::vector<std::string> names;
        for (const CNameNode& node : list) {
            if (list.Spelling(node, 1) == "other") {
                EXPECT_FALSE(list.PairedExactly(node));
                continue;
            }
            EXPECT_TRUE(list.PairedExactly(node));
            EXPECT_EQ(list.Spelling(node, 1), list.Spelling(node, 2));
            names.emplace_back(list.Spelling(node, 1));
        }
        EXPECT_EQ(names, c.names) << c.batches.size();
        EXPECT_TRUE(list.Contains("INDEX.HTML"));
        EXPECT_EQ(list.PopFront(), c.names.front());
    }
}

// A caller's runner of the parts of a large sort or merge that runs them last first, on this
// thread: parts that depended on their order, or on one another, give another result. It counts
// the parts it was given.
struct ReversedParts {
    std::size_t parts = 0;
    CNameList::PartRunner Runner() {
        return [this](std::size_t count, const std::function<void(std::size_t)>& part) {
            parts += count;
            for (std::size_t p = count; p-- > 0;) {
                part(p);
            }
        };
    }
};

TEST(NameList, ManyRandomInsertionsComeOutSortedAndUnique) {
    // Large lists are sorted on keys of a few bytes each: names that share long prefixes, differ
    // only in case, end on a key's edge or hold one short name among long ones take every path.
    struct Shape {
        const char* what;
        const char* prefix;
        int minLength, maxLength;
        const char* letters;
        int count = 50000;
    };
    const Shape shapes[] = {
        {"short", "", 1, 12, "aAbB._-zZ"},
        {"a long shared prefix", "Entry_000000", 1, 10, "0123456789"},
        {"case only, across several keys", "x", 6, 30, "aA"},
        {"keys' edges", "abcdefg", 0, 17, "aB"},
        // Enough names that the keys are sorted in parts (given a runner of the parts), with long
        // runs of equal keys.
        {"many, in long runs of equal keys", "P", 9, 12, "ab", 300000},
    };
    for (const Shape& shape : shapes) {
        std::mt19937 rng(7);
        std::vector<std::string> names{".", "."};
        for (int i = 0; i < shape.count; ++i) {
            std::string name = shape.prefix;
            const int span = shape.maxLength - shape.minLength + 1;
            const int length =
                shape.minLength + static_cast<int>(rng() % static_cast<unsigned>(span));
            const std::size_t letters = std::strlen(shape.letters);
            for (int k = 0; k < length; ++k) {
                name.push_back(shape.letters[rng() % letters]);
            }
            if (!name.empty()) {
                names.push_back(name);
            }
        }
        CNameList list;
        for (std::size_t i = 0; i < names.size(); ++i) {
            list.Insert(names[i]);
            // A lookup now and then sorts what came so far; the largest list is sorted at once.
            if (i % 9973 == 0 && shape.count <= 50000) {
                EXPECT_TRUE(list.Contains(names[i / 2])) << shape.what;
            }
        }
        std::sort(names.begin(), names.end(), NameLess());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        if (shape.count > 50000) {
            // Sorted by a caller that runs the parts.
            ReversedParts reversed;
            list.SortNow(reversed.Runner());
            EXPECT_GT(reversed.parts, 1u);
        }
        EXPECT_EQ(Drain(list), names) << shape.what;
    }
}

// Lists large enough that a merge looks through them in parts (run by the caller, in any order)
// give the union all the same, wherever the names of either side fall: in one part, across the
// parts' bounds, before and after all of the other side's; and so does a merge in turn.
TEST(NameList, LargeMergesInPartsGiveTheUnion) {
    std::vector<std::string> all;
    for (int i = 0; i < 600000; ++i) {
        std::string name = "n";  // built by appending: GCC 12 misjudges + at -O3
        name += std::to_string(i * 7 % 600000);
        all.push_back(std::move(name));
    }
    std::sort(all.begin(), all.end(), NameLess());
    // Which side holds the name at each place of the sorted whole: both mostly, one alone in
    // runs of several lengths here and there, and each side alone at both ends.
    const auto holder = [&](std::size_t i) {
        if (i < 1000) {
            return 2;
        }
        if (i >= all.size() - 1000) {
            return 1;
        }
        const std::size_t run = i / 3001;
        return run % 5 == 1 ? 1 : run % 7 == 3 ? 2 : (i % 97 == 0 ? 2 : 0);
    };
    std::vector<std::size_t> order(all.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = (i * 7919) % order.size();  // a listing's own order
    }
    for (const bool byParts : {true, false}) {
        CNameList into, from;
        for (const std::size_t i : order) {
            const int side = holder(i);
            if (side != 2) {
                into.Insert(all[i]);
            }
            if (side != 1) {
                from.Insert(all[i]);
            }
        }
        ReversedParts reversed;
        into.Merge(std::move(from), byParts ? reversed.Runner() : CNameList::PartRunner());
        EXPECT_TRUE(from.IsEmpty());
        EXPECT_EQ(reversed.parts > 1, byParts);
        EXPECT_EQ(Drain(into), all) << byParts;
    }
}

TEST(DirectoryIndex, AddEntryMergesByKeyInNameOrder) {
    test::CMemoryFileSystem fs;
    CCompareEngine engine(fs);
    engine.AddEntry("Sub/", "x");
    engine.AddEntry("Sub/", "a");
    engine.AddEntry("SUB/", "y");  // a different directory where names are case-sensitive
    engine.AddEntry("zeta/", "z");
    engine.AddEntry("", ".");
    engine.AddEntry("Sub/", "x");

    std::vector<std::string> keys;
    for (const auto& [key, node] : *engine.m_pDirList) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"", "SUB/", "Sub/", "zeta/"}));
    EXPECT_EQ(Drain(engine.m_pDirList->at("Sub/").m_pNames), (std::vector<std::string>{"a", "x"}));
}

// The index holds names under their parents, yet gives its directories in the order of their
// whole keys: checked against a plain sort of the keys, for keys whose order is not that of a
// walk of names ("a-b/" and "a.c/" before "a/", "a0/" after "a/x/") and for names that differ
// only in case, whose
// subtrees interleave ("A/z/" comes after "a/b/").
TEST(DirectoryIndex, NodesComeInTheOrderOfTheirWholeKeys) {
    std::mt19937 rng(7);
    const std::vector<std::string> parts = {"a", "A", "a-b", "a.c", "a0", "B", "b", "ab", "Ab"};
    // Wide and shallow trees, then a few deep ones, whose keys meet far up.
    for (int round = 0; round < 220; ++round) {
        const bool deep = round >= 200;
        CDirIndex index;
        std::vector<std::string> keys{""};
        index.Node(index.Root()).m_bPresent = true;
        // A deep tree's keys share a long stem, cut anywhere, and part below it.
        std::vector<std::string> stem;
        for (int d = deep ? 10 + static_cast<int>(rng() % 40) : 0; d > 0; --d) {
            stem.push_back(parts[rng() % parts.size()]);
        }
        const int count = 1 + static_cast<int>(rng() % (deep ? 12 : 40));
        for (int k = 0; k < count; ++k) {
            std::string key;
            const std::size_t shared = deep ? rng() % (stem.size() + 1) : 0;
            for (std::size_t d = 0; d < shared; ++d) {
                key += stem[d];
                key += '/';
            }
            const int depth = (deep ? 0 : 1) + static_cast<int>(rng() % (deep ? 6 : 4));
            for (int d = 0; d < depth; ++d) {
                key += parts[rng() % parts.size()];
                key += '/';
            }
            index.Node(index.NodeOfKey(key)).m_bPresent = true;
            keys.push_back(key);
        }
        std::sort(keys.begin(), keys.end(), NameLess());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        std::vector<std::string> ordered;
        for (const std::uint32_t id : index.InKeyOrder()) {
            std::string key;
            index.AppendKey(id, key);
            ordered.push_back(key);
        }
        ASSERT_EQ(ordered, keys) << "round " << round;

        // Keys compared through the index agree with their texts, for nodes and for children
        // not made yet (a parent's node and a name), in either order.
        struct Probe {
            CDirIndex::KeyRef ref;
            std::string text;
        };
        std::vector<Probe> probes;
        for (std::uint32_t id = 0; id < index.NodeCount(); ++id) {
            Probe node{index.KeyOf(id), {}};
            index.AppendKey(id, node.text);
            probes.push_back(node);
            const std::string& name = parts[rng() % parts.size()];
            Probe child{CDirIndex::KeyRef{id, name}, node.text};
            child.text += name;
            child.text += '/';
            probes.push_back(child);
        }
        for (const Probe& a : probes) {
            for (const Probe& b : probes) {
                const int byIndex = index.CompareKeys(a.ref, b.ref);
                const int byText = CompareNames(a.text, b.text);
                ASSERT_EQ((byIndex > 0) - (byIndex < 0), (byText > 0) - (byText < 0))
                    << "round " << round << ": " << a.text << " against " << b.text;
            }
        }
    }
}

}  // namespace
}  // namespace brindlemark
