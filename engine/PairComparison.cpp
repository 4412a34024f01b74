#include "PairComparison.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ContentHash.h"

namespace brindlemark {

namespace {

struct AttributeTest {
    CompareOptions fileBit;  // the directory bit is this shifted left by 16
    std::uint32_t mask;
    RowText dirText;
    RowText fileText;
};

constexpr AttributeTest kAttributeTests[] = {
    {OPT_FILE_ARCHIVE, ATTR_ARCHIVE, RowText::ArchiveDifference, RowText::ArchiveDifference},
    {OPT_FILE_HIDDEN, ATTR_HIDDEN, RowText::HiddenDifference, RowText::HiddenDifference},
    {OPT_FILE_READONLY, ATTR_READONLY, RowText::DirReadOnlyDifference,
     RowText::FileReadOnlyDifference},
    {OPT_FILE_SYSTEM, ATTR_SYSTEM, RowText::SystemDifference, RowText::SystemDifference},
};

constexpr CompareOptions kAttributeBits =
    OPT_FILE_ARCHIVE | OPT_FILE_HIDDEN | OPT_FILE_READONLY | OPT_FILE_SYSTEM;

// Which lookup fields the tests enabled by `bits` (file bits, already shifted down) need.
unsigned FieldsFor(CompareOptions bits) {
    unsigned fields = 0;
    if (bits & kAttributeBits) {
        fields |= LOOKUP_ATTRIBUTES;
    }
    if (bits & OPT_FILE_CREATION_TIME) {
        fields |= LOOKUP_CREATION_TIME;
    }
    return fields;
}

// Runs the seven attribute and time tests in their order. `bits` holds file bits.
void TestAttributesAndTimes(const EntryInfo& one, const EntryInfo& two, CompareOptions bits,
                            bool isDirectory, const CTimeTolerance& tolerance,
                            PairOutcome& outcome) {
    const int icon = isDirectory ? ICON_DIR : ICON_FILE;
    for (const AttributeTest& test : kAttributeTests) {
        if (IsSet(bits, test.fileBit) &&
            ((one.attributes & test.mask) != 0) != ((two.attributes & test.mask) != 0)) {
            outcome.Add(isDirectory ? test.dirText : test.fileText, icon, RowOp::Difference,
                        RowPlace::Both);
            outcome.different = true;
        }
    }
    const struct {
        CompareOptions bit;
        std::uint64_t a, b;
        RowText text;
    } times[] = {
        {OPT_FILE_ACCESS_TIME, one.accessTime, two.accessTime, RowText::AccessTimeDifference},
        {OPT_FILE_CREATION_TIME, one.creationTime, two.creationTime,
         RowText::CreationTimeDifference},
        {OPT_FILE_MODIFICATION_TIME, one.modificationTime, two.modificationTime,
         RowText::ModificationTimeDifference},
    };
    for (const auto& t : times) {
        if (IsSet(bits, t.bit) && !tolerance.Equal(t.a, t.b, t.bit == OPT_FILE_CREATION_TIME)) {
            outcome.Add(t.text, icon, RowOp::Difference, RowPlace::Both);
            outcome.different = true;
        }
    }
}

// Runs the tests of ExtraTests.h in their order. `bits` holds file bits.
void TestExtras(const EntryInfo& one, const EntryInfo& two, ExtraTests bits, bool isDirectory,
                PairOutcome& outcome) {
    const int icon = isDirectory ? ICON_DIR : ICON_FILE;
    const struct {
        ExtraTests bit;
        bool differ;
        RowText text;
    } tests[] = {
        {EXTRA_FILE_MODE, one.mode != two.mode, RowText::PermissionDifference},
        {EXTRA_FILE_OWNER, one.owner != two.owner, RowText::OwnerDifference},
        {EXTRA_FILE_GROUP, one.group != two.group, RowText::GroupDifference},
        {EXTRA_FILE_XATTRS, one.xattrs != two.xattrs, RowText::XattrDifference},
        {EXTRA_FILE_ACL, one.acl != two.acl, RowText::AclDifference},
    };
    for (const auto& test : tests) {
        if ((bits & test.bit) && test.differ) {
            outcome.Add(test.text, icon, RowOp::Difference, RowPlace::Both);
            outcome.different = true;
        }
    }
}

constexpr std::size_t kBlockSize = 128 * 1024;

// Fills `buffer` as far as the reader allows. Returns the count, or -errno.
long ReadBlock(IFileReader& reader, char* buffer, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        const long n = reader.Read(buffer + total, size - total);
        if (n < 0) {
            return n;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    return static_cast<long>(total);
}

// Compares the contents of two open entries; adds the row and sets the flag when they differ.
// Adds the bytes of each pair of blocks to `bytesRead`, when given.
void CompareContents(IFileReader& one, IFileReader& two, const std::atomic<bool>& stop,
                     PairOutcome& outcome, std::atomic<std::uint64_t>* bytesRead) {
    // A buffer of each thread's own; plain bytes, so that no destructor runs at thread exit
    // (MinGW's thread-exit destructors have corrupted the heap under Wine).
    alignas(64) thread_local char buffers[2 * kBlockSize];
    char* blockOne = buffers;
    char* blockTwo = buffers + kBlockSize;
    for (bool first = true;; first = false) {
        if (!first && stop.load(std::memory_order_relaxed)) {
            outcome.stopped = true;
            return;
        }
        const long nOne = ReadBlock(one, blockOne, kBlockSize);
        if (nOne < 0) {
            outcome.readError = static_cast<int>(-nOne);
            outcome.errorSide = 1;
            return;
        }
        const long nTwo = ReadBlock(two, blockTwo, kBlockSize);
        if (nTwo < 0) {
            outcome.readError = static_cast<int>(-nTwo);
            outcome.errorSide = 2;
            return;
        }
        if (bytesRead) {
            bytesRead->fetch_add(
                static_cast<std::uint64_t>(nOne) + static_cast<std::uint64_t>(nTwo),
                std::memory_order_relaxed);
        }
        if (nOne != nTwo || std::memcmp(blockOne, blockTwo, static_cast<std::size_t>(nOne)) != 0) {
            outcome.Add(RowText::BinaryDifference, ICON_FILE, RowOp::Difference, RowPlace::Both);
            outcome.different = true;
            return;
        }
        // A block that is not full was ended by the end of its file: both ended together.
        if (nOne < static_cast<long>(kBlockSize)) {
            return;
        }
    }
}

// Compares the contents of two open entries by digest when either holds a recorded digest in
// place of its bytes (a file of a snapshot): the other side's bytes are hashed the same way.
// Returns false, having done nothing, when both give their bytes. `infoOne` and `infoTwo` are
// what the lookups gave.
bool CompareDigests(IFileReader& one, IFileReader& two, const EntryInfo& infoOne,
                    const EntryInfo& infoTwo, const std::atomic<bool>& stop, PairOutcome& outcome,
                    std::atomic<std::uint64_t>* bytesRead) {
    HashAlgorithm algorithmOne{}, algorithmTwo{};
    std::string digestOne, digestTwo;
    const bool recordedOne = one.RecordedDigest(algorithmOne, digestOne);
    const bool recordedTwo = two.RecordedDigest(algorithmTwo, digestTwo);
    if (!recordedOne && !recordedTwo) {
        return false;
    }
    bool same = false;
    if (recordedOne && recordedTwo) {
        if (algorithmOne != algorithmTwo) {
            // Digests of two kinds tell nothing about each other. The front ends refuse such a
            // pair of snapshots before a run (SnapshotRoots.h); here it ends the run.
            outcome.readError = ENOTSUP;
            outcome.errorSide = 2;
            return true;
        }
        same = digestOne == digestTwo;
    } else {
        IFileReader& live = recordedOne ? two : one;
        const std::string& recorded = recordedOne ? digestOne : digestTwo;
        // Content longer than the recorded file cannot match it: no need to read it all.
        const EntryInfo& recordedInfo = recordedOne ? infoOne : infoTwo;
        const std::uint64_t limit = recordedInfo.sizeUnknown ? UINT64_MAX : recordedInfo.size;
        std::string digest;
        const HashOutcome hashed =
            HashContent(live, recordedOne ? algorithmOne : algorithmTwo, limit, stop, digest);
        if (bytesRead) {
            bytesRead->fetch_add(hashed.length, std::memory_order_relaxed);
        }
        if (hashed.stopped) {
            outcome.stopped = true;
            return true;
        }
        if (hashed.readError != 0) {
            outcome.readError = hashed.readError;
            outcome.errorSide = recordedOne ? 2 : 1;
            return true;
        }
        same = !hashed.tooLong &&
               DigestsMatch(recordedOne ? algorithmOne : algorithmTwo, digest, recorded);
    }
    if (!same) {
        outcome.Add(RowText::BinaryDifference, ICON_FILE, RowOp::Difference, RowPlace::Both);
        outcome.different = true;
    }
    return true;
}

// Opens an entry's content. Only files and links have one: a directory, FIFO, socket or device
// is never opened at all, since opening some devices has effects of its own.
std::unique_ptr<IFileReader> OpenContent(const PairSide& side, const EntryInfo& info) {
    if (info.kind != EntryKind::Regular && info.kind != EntryKind::Symlink) {
        return nullptr;
    }
    int error = 0;
    return side.dir->OpenForReading(side.name, error);
}

// LookUp, and the open of what was found for reading (null when it cannot be read), together.
bool LookUpAndOpen(const PairSide& side, unsigned fields, EntryInfo& info,
                   std::unique_ptr<IFileReader>& reader) {
    if (!side.dir) {
        return false;
    }
    bool found = false;
    reader = side.dir->LookupAndOpen(side.name, fields | (side.exactName ? LOOKUP_EXACT_NAME : 0u),
                                     info, found);
    return found;
}

// What a row tells of an entry that a lookup found: a file's size, and the modification time.
CRowEntry RowEntryOf(const EntryInfo& info, bool file) {
    // A file of a side that records no size (a checksum list) has none to show.
    const bool sized = file && !info.sizeUnknown;
    return CRowEntry{true, sized, sized ? info.size : 0, info.modificationTime};
}

bool LookUp(const PairSide& side, unsigned fields, EntryInfo& info) {
    if (!side.dir) {
        return false;
    }
    return side.name.empty()
               ? side.dir->LookupSelf(fields, info)
               : side.dir->Lookup(side.name, fields | (side.exactName ? LOOKUP_EXACT_NAME : 0u),
                                  info);
}

}  // namespace

void TestDirectoryPair(const PairSide& pathOne, const PairSide& pathTwo, CompareOptions options,
                       PairOutcome& outcome, const CTimeTolerance& tolerance, ExtraTests extras) {
    const CompareOptions bits = (options >> 16) & 0x7F;
    const ExtraTests extraBits = (extras >> EXTRA_DIR_SHIFT) & EXTRA_FILE_ALL;
    const unsigned fields = FieldsFor(bits) | LookupFieldsFor(extraBits);
    EntryInfo one, two;
    if (!LookUp(pathOne, fields, one)) {
        outcome.Add(RowText::DirOneMissing, ICON_DIR_MISSING, RowOp::Difference, RowPlace::OneOnly);
        outcome.different = true;
        return;
    }
    outcome.entryOne = RowEntryOf(one, false);
    if (!LookUp(pathTwo, fields, two)) {
        outcome.Add(RowText::DirTwoMissing, ICON_DIR_MISSING, RowOp::Difference, RowPlace::TwoOnly);
        outcome.different = true;
        return;
    }
    outcome.entryTwo = RowEntryOf(two, false);
    TestAttributesAndTimes(one, two, bits, true, tolerance, outcome);
    TestExtras(one, two, extraBits, true, outcome);
    if (!outcome.different) {
        outcome.Add(RowText::DirsSame, ICON_DIR, RowOp::Same, RowPlace::Both);
    }
}

void TestFilePair(const PairSide& pathOne, const PairSide& pathTwo, CompareOptions options,
                  const std::atomic<bool>& stop, PairOutcome& outcome,
                  const CTimeTolerance& tolerance, std::atomic<std::uint64_t>* bytesRead,
                  ExtraTests extras) {
    const ExtraTests extraBits = extras & EXTRA_FILE_ALL;
    const unsigned fields = FieldsFor(options & 0x7F) | LookupFieldsFor(extraBits);
    // Where both listings saw regular files (or a side's own entry was seen as one) and the
    // contents are compared, a side is opened as it is looked up: the file system may do both
    // in one reach of the name.
    const bool contents = IsSet(options, OPT_FILE_SIZE) && IsSet(options, OPT_FILE_BINARY);
    const bool both = pathOne.listedRegular && pathTwo.listedRegular;
    const bool openOne = contents && (both || pathOne.openFirst);
    const bool openTwo = contents && (both || pathTwo.openFirst);
    EntryInfo one, two;
    std::unique_ptr<IFileReader> readerOne, readerTwo;
    // A side that is there but cannot be looked up is a file that cannot be accessed, never one
    // that does not exist.
    TakeLookupMiss();
    if (pathOne.excludedDirectory || !(openOne ? LookUpAndOpen(pathOne, fields, one, readerOne)
                                               : LookUp(pathOne, fields, one))) {
        if (!pathOne.excludedDirectory && TakeLookupMiss() == LookupMiss::Unreachable) {
            outcome.Add(RowText::FileOneBusy, ICON_FILE_BUSY, RowOp::Error, RowPlace::OneOnly);
        } else {
            outcome.Add(RowText::FileOneMissing, ICON_FILE_MISSING, RowOp::Difference,
                        RowPlace::OneOnly);
        }
        outcome.different = true;
        return;
    }
    outcome.entryOne = RowEntryOf(one, true);
    if (pathTwo.excludedDirectory || !(openTwo ? LookUpAndOpen(pathTwo, fields, two, readerTwo)
                                               : LookUp(pathTwo, fields, two))) {
        if (!pathTwo.excludedDirectory && TakeLookupMiss() == LookupMiss::Unreachable) {
            outcome.Add(RowText::FileTwoBusy, ICON_FILE_BUSY, RowOp::Error, RowPlace::TwoOnly);
        } else {
            outcome.Add(RowText::FileTwoMissing, ICON_FILE_MISSING, RowOp::Difference,
                        RowPlace::TwoOnly);
        }
        outcome.different = true;
        return;
    }
    outcome.entryTwo = RowEntryOf(two, true);
    TestAttributesAndTimes(one, two, options & 0x7F, false, tolerance, outcome);
    if (IsSet(options, OPT_FILE_SIZE)) {
        // A side that records no size (a checksum list) leaves the size test out.
        if (one.size != two.size && !one.sizeUnknown && !two.sizeUnknown) {
            outcome.Add(RowText::SizeDifference, ICON_FILE, RowOp::Difference, RowPlace::Both);
            outcome.different = true;
        }
        if (IsSet(options, OPT_FILE_BINARY)) {
            if (!openOne) {
                readerOne = OpenContent(pathOne, one);
            }
            if (!readerOne) {
                outcome.Add(RowText::FileOneBusy, ICON_FILE_BUSY, RowOp::Error, RowPlace::OneOnly);
                outcome.different = true;
            }
            if (!openTwo) {
                readerTwo = OpenContent(pathTwo, two);
            }
            if (!readerTwo) {
                outcome.Add(RowText::FileTwoBusy, ICON_FILE_BUSY, RowOp::Error, RowPlace::TwoOnly);
                outcome.different = true;
            }
            // Two names of one file (a hard link, or a tree compared with itself) hold the same
            // bytes: nothing to read.
            const auto identity =
                readerOne ? readerOne->Identity() : std::pair<std::uint64_t, std::uint64_t>{};
            const bool sameFile =
                readerOne && readerTwo && identity.second != 0 && identity == readerTwo->Identity();
            // Contents of different sizes differ: the opens above still tell whether each side
            // can be read, but no byte is. A size of 0 proves nothing (pseudo-files report it),
            // so such a pair is read.
            const bool sizesDiffer = one.size != two.size && one.size != 0 && two.size != 0 &&
                                     !one.sizeUnknown && !two.sizeUnknown;
            if (readerOne && readerTwo && !sameFile && sizesDiffer) {
                outcome.Add(RowText::BinaryDifference, ICON_FILE, RowOp::Difference,
                            RowPlace::Both);
                outcome.different = true;
            } else if (readerOne && readerTwo && !sameFile) {
                if (!CompareDigests(*readerOne, *readerTwo, one, two, stop, outcome, bytesRead)) {
                    CompareContents(*readerOne, *readerTwo, stop, outcome, bytesRead);
                }
                if (outcome.readError != 0 || outcome.stopped) {
                    return;
                }
            }
        }
    }
    TestExtras(one, two, extraBits, false, outcome);
    if (!outcome.different) {
        outcome.Add(RowText::FilesSame, ICON_FILE, RowOp::Same, RowPlace::Both);
    }
}

}  // namespace brindlemark
