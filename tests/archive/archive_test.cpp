/*
 * Tests the archive format from both ends: images built from inputs are opened and read back, and
 * hand-made images with wrong counts, offsets or blocks must give up nothing but their intact
 * entries. The fixture writes the bytes to a file in a temporary folder and opens it, and helpers
 * then take entries whole or through a reader. A plain folder behind the same EntrySource
 * interface is put through similar checks, also while its files change. An opened archive goes
 * back to its file for entry bytes, so that file must stay in place while a test loads from it.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"

namespace kel {
namespace {

namespace fs = std::filesystem;

// The bytes carry no terminating zero, so the sizes compared in the tests are the text's own
// length.
std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Owns a fresh folder for one test and deletes it with everything inside at the end, so tests do
// not meet each other's files.
class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable string and not a
        // literal.
        std::string pattern = (fs::temp_directory_path() / "kel-archive-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Replaces a file that is already there; binary mode keeps line ends and zero bytes as given.
void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Overwrites four bytes at `at`, first growing the buffer with zeros if they reach past its end.
// With `at` equal to the size it therefore appends. The value is copied in the machine's own byte
// order.
void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    if (out.size() < at + 4) out.resize(at + 4);
    std::memcpy(out.data() + at, &value, 4);
}

// A directory record written field by field, for damaged archives.
struct RawEntry {
    std::string name;
    uint32_t offset;
    uint32_t storedSize;
    // Zero marks an entry stored plain; for a packed one this is its length after unpacking.
    uint32_t unpackedSize = 0;
};

// Lays out a 16-byte header with the directory size at 4 and the entry count at 8, then a 144-byte
// record per entry: 128 bytes of name, then offset, stored size and unpacked size. Size and count
// are not checked against the entries, which lets a test make them disagree. Callers append the
// entry data themselves, so it starts at 16 + 144 * n, which is 304 for two records.
std::vector<uint8_t> RawArchive(uint32_t directorySize, int32_t entryCount,
                                const std::vector<RawEntry>& entries) {
    std::vector<uint8_t> out(16, 0);
    PutU32(out, 4, directorySize);
    PutU32(out, 8, uint32_t(entryCount));
    for (const RawEntry& e : entries) {
        const size_t at = out.size();
        out.resize(at + 144, 0);
        // A name of 128 bytes or more fills the field and leaves no terminating zero, which one of
        // the tests relies on.
        std::memcpy(out.data() + at, e.name.data(), std::min<size_t>(e.name.size(), 128));
        PutU32(out, at + 128, e.offset);
        PutU32(out, at + 132, e.storedSize);
        PutU32(out, at + 136, e.unpackedSize);
    }
    return out;
}

class ArchiveTest : public ::testing::Test {
  protected:
    // Reuses kel.dat unless told otherwise, so a second call replaces the file under an archive
    // opened earlier; finish with one archive before making the next.
    std::string Write(const std::vector<uint8_t>& bytes, const std::string& name = "kel.dat") {
        const fs::path path = dir_.path() / name;
        WriteFile(path, bytes);
        return path.string();
    }

    Archive Open(const std::vector<ArchiveInput>& inputs) {
        const std::optional<std::vector<uint8_t>> image = BuildArchive(inputs);
        EXPECT_TRUE(image.has_value());
        Archive archive;
        EXPECT_TRUE(OpenArchive(archive, Write(*image)));
        return archive;
    }

    // Takes the bytes as they are, where Open goes through BuildArchive. The archive must still
    // open: damage below the header is expected to show only when an entry is loaded.
    Archive OpenRaw(const std::vector<uint8_t>& bytes) {
        Archive archive;
        EXPECT_TRUE(OpenArchive(archive, Write(bytes)));
        return archive;
    }

    TempDir dir_;
};

// Copies out exactly the reported size, without the extra bytes, and keeps an entry not found
// (nullopt) apart from an empty one (an empty vector).
std::optional<std::vector<uint8_t>> Load(const Archive& archive, std::string_view name,
                                         size_t extraBytes = 0) {
    size_t size = 0;
    const std::unique_ptr<uint8_t[]> buffer = LoadEntry(archive, name, size, extraBytes);
    if (!buffer) return std::nullopt;
    return std::vector<uint8_t>(buffer.get(), buffer.get() + size);
}

// The entry's bytes through a reader, taken three at a time as a decoder might; none
// when the source gives no reader.
std::optional<std::vector<uint8_t>> ReadInPieces(const EntrySource& source, std::string_view name) {
    const std::unique_ptr<EntryReader> reader = source.OpenReader(name);
    if (!reader) return std::nullopt;
    std::vector<uint8_t> bytes;
    uint8_t piece[3];
    // Read returns how many bytes it gave, and 0 ends the loop. A 7-byte entry comes as 3, 3 and 1
    // when each read is filled as far as it can be.
    for (size_t got; (got = reader->Read(piece, sizeof piece)) > 0;) {
        bytes.insert(bytes.end(), piece, piece + got);
    }
    // The reader must deliver all it announced, so an entry cut short on disk has to be read by
    // hand and not through this helper.
    EXPECT_EQ(bytes.size(), reader->Size());
    return bytes;
}

// The request is lowered before the comparison and the stored name is not, so no spelling reaches
// an entry stored as Upper.txt. The whole name has to match: neither the prefix "config" nor a
// trailing space finds config.txt.
TEST_F(ArchiveTest, LookupIgnoresTheCaseOfTheRequestOnly) {
    const Archive archive = Open({{"config.txt", Bytes("cfg")},
                                  {"Upper.txt", Bytes("never")},
                                  {"pics/logo.png", Bytes("png")}});
    struct Case {
        const char* request;
        std::optional<std::string> content;
    };
    const Case cases[] = {
        {"config.txt", "cfg"},    {"Config.TXT", "cfg"},       {"CONFIG.TXT", "cfg"},
        {"PICS/Logo.PNG", "png"}, {"config", std::nullopt},    {"config.txt ", std::nullopt},
        {"", std::nullopt},       {"Upper.txt", std::nullopt}, {"upper.txt", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const std::optional<std::vector<uint8_t>> got = Load(archive, c.request);
        if (c.content) {
            EXPECT_EQ(got, Bytes(*c.content));
        } else {
            EXPECT_FALSE(got.has_value());
        }
    }
}

// The two equal names hold different bytes, so the content tells at which record the search
// stopped.
TEST_F(ArchiveTest, FirstOfEqualNamesWins) {
    const Archive archive =
        Open({{"a.txt", Bytes("first")}, {"b.txt", Bytes("b")}, {"a.txt", Bytes("second")}});
    EXPECT_EQ(Load(archive, "A.txt"), Bytes("first"));
}

// An empty entry has to give a non-null buffer with size 0, because null means not found. That
// holds even when no extra byte is asked for.
TEST_F(ArchiveTest, ExtraBytesEndWithZeroAndAreNotCounted) {
    const std::vector<uint8_t> text = Bytes("some text, some more text, and text again");
    for (const Packing packing : {Packing::kPlain, Packing::kPacked}) {
        const Archive archive = Open({{"t.txt", text, packing}, {"empty", {}, packing}});
        // The unpacked size marks a record as packed, so this shows that the two rounds really
        // load through different paths.
        EXPECT_EQ(archive.directory[0].unpackedSize != 0, packing == Packing::kPacked);
        for (const size_t extra : {0, 1, 5}) {
            SCOPED_TRACE(extra);
            // A size that no entry here has, so a load that forgot to set it would show.
            size_t size = 999;
            std::unique_ptr<uint8_t[]> buffer = LoadEntry(archive, "t.txt", size, extra);
            ASSERT_TRUE(buffer);
            ASSERT_EQ(size, text.size());
            EXPECT_EQ(std::memcmp(buffer.get(), text.data(), size), 0);
            if (extra > 0) {
                EXPECT_EQ(buffer[size], 0);
            }

            size = 999;
            buffer = LoadEntry(archive, "empty", size, extra);
            ASSERT_TRUE(buffer) << "an empty entry is found";
            EXPECT_EQ(size, 0u);
            if (extra > 0) {
                EXPECT_EQ(buffer[0], 0);
            }
        }
    }
}

// The buffer bound as a 32-bit target sees it (SIZE_MAX of 32 bits), where any extra
// byte once failed every text entry, and as this machine sees it.
TEST(EntryBufferSize, CountsInSixtyFourBitsAgainstTheTargetsLimit) {
    constexpr uint64_t k32 = UINT32_MAX;
    constexpr uint64_t k64 = UINT64_MAX;
    struct Case {
        uint64_t dataSize;
        uint64_t extraBytes;
        uint64_t limit;
        std::optional<uint64_t> bufferSize;
    };
    // A sum equal to the limit is allowed, as in k32 - 1 plus 1. One beyond it is refused instead
    // of wrapping: k32 / 2 + 1 taken twice is 2^32, which in 32 bits would be 0 and give a buffer
    // far too small.
    const Case cases[] = {
        {100, 1, k32, 101},
        {0, 0, k32, 0},
        {k32 - 1, 1, k32, k32},
        {k32, 0, k32, k32},
        {k32, 1, k32, std::nullopt},
        {0, k32, k32, k32},
        {1, k32, k32, std::nullopt},
        {k32 / 2 + 1, k32 / 2 + 1, k32, std::nullopt},
        {100, 1, k64, 101},
        {k32, k64 - k32, k64, k64},
        {k32, k64 - k32 + 1, k64, std::nullopt},
        {k32, k64, k64, std::nullopt},
    };
    for (const Case& c : cases) {
        // The extra bytes are passed as size_t, so on a 32-bit target the 64-bit rows would be cut
        // by the cast and test other numbers.
        if (c.extraBytes > SIZE_MAX || c.limit > SIZE_MAX) continue;  // not on this target
        SCOPED_TRACE(testing::Message()
                     << c.dataSize << " + " << c.extraBytes << " <= " << c.limit);
        const std::optional<size_t> got =
            EntryBufferSize(c.dataSize, size_t(c.extraBytes), c.limit);
        ASSERT_EQ(got.has_value(), c.bufferSize.has_value());
        if (got) {
            EXPECT_EQ(uint64_t(*got), *c.bufferSize);
        }
    }
    // The default limit is this target's own.
    EXPECT_EQ(EntryBufferSize(10, 1), std::optional<size_t>(11));
    // In size_t arithmetic 1 + SIZE_MAX would wrap to 0.
    EXPECT_FALSE(EntryBufferSize(1, SIZE_MAX).has_value());
}

// Bytes a packer can shrink only a little: values spread evenly over 224 of 256.
std::vector<uint8_t> NearlyIncompressible(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = 12345;
    for (uint8_t& b : bytes) {
        // A fixed seed gives the same bytes on each run, and unsigned arithmetic wraps by
        // definition. The low bits of such a generator repeat quickly, so the next line takes the
        // upper half.
        state = state * 1103515245u + 12345u;
        // Values 0 to 223 carry about 7.8 bits in each 8-bit byte, so coding symbol by symbol can
        // save some 2.4 per cent at best.
        b = static_cast<uint8_t>((state >> 16) % 224);
    }
    return bytes;
}

TEST_F(ArchiveTest, AutoPacksOnlyWhatPackingShrinksByAFewPerCent) {
    const std::vector<uint8_t> text = Bytes(std::string(4000, 'a') + "the end");
    const std::vector<uint8_t> near = NearlyIncompressible(1 << 17);
    // The sample only means something between two bounds: it must shrink when packed, yet by less
    // than the threshold. Otherwise finding it stored plain would prove nothing about the
    // threshold.
    const size_t packedNear = EncodeHuffBlock(near).size();
    ASSERT_LT(packedNear, near.size()) << "the fixture must shrink a little when packed";
    // The form packed / plain > (100 - threshold) / 100, multiplied out so that integer division
    // rounds nothing away.
    ASSERT_GT(packedNear * 100, near.size() * (100 - kAutoPackMinSavingPercent));
    const Archive archive = Open({{"text", text, Packing::kAuto},
                                  {"near", near, Packing::kAuto},
                                  {"forced", near, Packing::kPacked}});
    EXPECT_NE(archive.directory[0].unpackedSize, 0u) << "well-packing text is packed";
    EXPECT_EQ(archive.directory[1].unpackedSize, 0u) << "a saving under the threshold stays plain";
    EXPECT_NE(archive.directory[2].unpackedSize, 0u) << "--pack all packs it anyway";
    for (const char* name : {"text", "near", "forced"}) {
        size_t size = 0;
        const std::unique_ptr<uint8_t[]> data = LoadEntry(archive, name, size, 0);
        ASSERT_TRUE(data) << name;
        // Compared as a string_view because == between two char pointers would compare addresses,
        // not text.
        const std::vector<uint8_t>& want = std::string_view(name) == "text" ? text : near;
        EXPECT_EQ(std::vector<uint8_t>(data.get(), data.get() + size), want) << name;
    }
}

TEST(PackingPays, ThresholdOfAFewPerCent) {
    struct Case {
        uint64_t packed, plain;
        bool pays;
    };
    // The boundary is a saving of exactly 3 per cent: 97 of 100 pays and 98 does not. The two
    // large rows lie one byte apart at that boundary, and their products with 100 do not fit in 32
    // bits, so rounding or narrow arithmetic would show.
    for (const Case& c : {Case{97, 100, true}, Case{98, 100, false}, Case{99, 100, false},
                          Case{100, 100, false}, Case{120, 100, false}, Case{0, 1, true},
                          Case{970000000, 1000000000, true}, Case{970000001, 1000000000, false}}) {
        EXPECT_EQ(PackingPays(c.packed, c.plain), c.pays) << c.packed << " of " << c.plain;
    }
}

TEST_F(ArchiveTest, EveryLoadReturnsAFreshBuffer) {
    const Archive archive = Open({{"x", Bytes("abcabcabc"), Packing::kPacked}});
    size_t size1 = 0, size2 = 0;
    std::unique_ptr<uint8_t[]> first = LoadEntry(archive, "x", size1, 1);
    std::unique_ptr<uint8_t[]> second = LoadEntry(archive, "X", size2, 1);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    // Changing and then freeing the first buffer must leave the second whole, which a shared or
    // cached buffer would fail. The one extra byte asked for is the zero that EXPECT_STREQ needs.
    first[0] = 'z';
    first.reset();
    EXPECT_STREQ(reinterpret_cast<const char*>(second.get()), "abcabcabc");
}

TEST_F(ArchiveTest, SizeIsLeftAloneOnFailure) {
    const Archive archive = Open({{"a", Bytes("a")}});
    const Archive unopened;
    // Both kinds of failure, a name that is absent and an archive that was never opened, have to
    // leave this value standing.
    size_t size = 12345;
    EXPECT_FALSE(LoadEntry(archive, "missing", size, 1));
    EXPECT_FALSE(LoadEntry(unopened, "a", size, 1));
    EXPECT_EQ(size, 12345u);
}

TEST_F(ArchiveTest, RequestsLongerThan63CharactersFindNothing) {
    // Both names are stored, so the request of 64 characters fails for its length and not because
    // its entry is absent.
    const std::string name63(63, 'n');
    const std::string name64(64, 'n');
    const Archive archive = Open({{name63, Bytes("63")}, {name64, Bytes("64")}});
    EXPECT_EQ(Load(archive, name63), Bytes("63"));
    EXPECT_FALSE(Load(archive, name64));
    EXPECT_FALSE(Load(archive, std::string(1000, 'N')));
    // A request ends at its first zero byte, like the scripts' strings.
    EXPECT_EQ(Load(archive, name63 + std::string(1, '\0') + "tail"), Bytes("63"));
}

TEST_F(ArchiveTest, OpenFailsOnMissingOrShortFiles) {
    struct Case {
        const char* what;
        std::optional<std::vector<uint8_t>> bytes;
    };
    std::vector<uint8_t> directoryCut = RawArchive(144, 1, {{"a", 0, 0}});
    // The header still promises a 144-byte directory, 160 bytes with the header, but only 100 are
    // left.
    directoryCut.resize(100);
    // In the last case 0xFFFFFFF0 plus the 16-byte header is 2^32. In 32 bits that wraps to 0 and
    // would pass a comparison with the file's size.
    const Case cases[] = {
        {"missing", std::nullopt},
        {"empty", std::vector<uint8_t>{}},
        {"15 bytes", std::vector<uint8_t>(15, 0)},
        {"directory beyond the file", directoryCut},
        {"huge directory size", RawArchive(0xFFFFFFF0u, 1, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (dir_.path() / c.what).string();
        if (c.bytes) WriteFile(path, *c.bytes);
        Archive archive;
        EXPECT_FALSE(OpenArchive(archive, path));
        // A failed open leaves the archive as if never opened, so a later load finds nothing
        // instead of going to a rejected file.
        EXPECT_TRUE(archive.fileName.empty());
        EXPECT_FALSE(Load(archive, "a"));
    }
    Archive archive;
    EXPECT_FALSE(OpenArchive(archive, dir_.path().string())) << "a folder is no archive";
}

TEST_F(ArchiveTest, DirectoryCountsThatDisagree) {
    // Entry bytes "hi" sit right after a directory of two records.
    const uint32_t data = 16 + 2 * 144;
    const std::vector<RawEntry> entries = {{"a", data, 2}, {"b", data, 1}};
    struct Case {
        const char* what;
        uint32_t directorySize;
        int32_t entryCount;
        bool findsA, findsB;
    };
    // The records used are the smaller of the count and the whole records that fit in the
    // directory size. 144 bytes hold one, so a count of 2 still finds only "a"; 143 bytes hold
    // none. A count of zero or less gives none, and in each case the archive itself still opens.
    const Case cases[] = {
        {"consistent", 288, 2, true, true},
        {"no entries", 288, 0, false, false},
        {"negative count", 288, -1, false, false},
        {"most negative count", 288, INT32_MIN, false, false},
        {"count beyond the directory", 144, 2, true, false},
        {"directory holds no whole record", 143, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = RawArchive(c.directorySize, c.entryCount, entries);
        bytes.push_back('h');
        bytes.push_back('i');
        const Archive archive = OpenRaw(bytes);
        EXPECT_EQ(Load(archive, "a").has_value(), c.findsA);
        EXPECT_EQ(Load(archive, "b").has_value(), c.findsB);
    }
}

TEST_F(ArchiveTest, EntriesOutsideTheFileFindNothing) {
    // The data starts at 592 and the file ends at 596, so "past end" would run from 594 to 598. In
    // 32 bits the other two would wrap back into the file: 0xFFFFFFF0 + 0x20 gives 16, and 592 +
    // 0xFFFFFFFF gives 591. Their ends therefore have to be worked out in a wider type.
    const uint32_t data = 16 + 4 * 144;
    std::vector<uint8_t> bytes = RawArchive(4 * 144, 4,
                                            {{"inside", data, 4},
                                             {"past end", data + 2, 4},
                                             {"far offset", 0xFFFFFFF0u, 0x20},
                                             {"huge", data, 0xFFFFFFFFu}});
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    const Archive archive = OpenRaw(bytes);
    EXPECT_EQ(Load(archive, "inside"), Bytes("data"));
    for (const char* name : {"past end", "far offset", "huge"}) {
        EXPECT_FALSE(Load(archive, name)) << name;
    }
}

TEST_F(ArchiveTest, NameFillingAllItsBytesNeverMatches) {
    const uint32_t data = 16 + 2 * 144;
    // The first name leaves no room for its terminating zero. A request of 63 characters, the
    // longest that can match, must not be taken for the start of it, and the search has to go on
    // to the next record.
    std::vector<uint8_t> bytes =
        RawArchive(2 * 144, 2, {{std::string(128, 'a'), data, 1}, {"b", data, 1}});
    bytes.push_back('x');
    const Archive archive = OpenRaw(bytes);
    EXPECT_FALSE(Load(archive, std::string(63, 'a')));
    EXPECT_EQ(Load(archive, "b"), Bytes("x"));
}

TEST_F(ArchiveTest, FileShrunkAfterOpeningFindsNothing) {
    const std::string path = Write(*BuildArchive(std::vector<ArchiveInput>{
        {"a", Bytes("aaaaaaaaaaaaaaaa"), Packing::kPacked}, {"b", Bytes("bbbb")}}));
    Archive archive;
    ASSERT_TRUE(OpenArchive(archive, path));
    // Entry data follows the order of the inputs, so the byte cut off belongs to "b" and "a" is
    // still whole.
    fs::resize_file(path, fs::file_size(path) - 1);
    EXPECT_FALSE(Load(archive, "b"));
    EXPECT_TRUE(Load(archive, "a"));
    // With the file gone even the intact entry fails: the directory is kept in memory, but a load
    // reads the bytes from the path again.
    fs::remove(path);
    EXPECT_FALSE(Load(archive, "a"));
}

TEST_F(ArchiveTest, DamagedPackedEntriesFindNothing) {
    const std::vector<uint8_t> text = Bytes("abracadabra");
    const std::vector<uint8_t> block = EncodeHuffBlock(text);
    const uint32_t data = 16 + 144;
    // Changes one header word in a copy, so each case starts from the intact block. The word at 4
    // is the symbol count and the word at 8 the unpacked byte count.
    auto patched = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> b = block;
        PutU32(b, at, value);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        uint32_t storedSize;
        uint32_t unpackedSize;
    };
    const uint32_t stored = uint32_t(block.size());
    // With 12 in both the block and the record the counts agree, so only decoding can tell that
    // the codes run out after 11 bytes. With the block untouched, its 11 disagrees with the
    // record's 12. The gigabyte case claims 2^30 bytes from a 44-byte block, and a stored size of
    // 8 is less than the block's 16-byte header.
    const Case cases[] = {
        {"stream exhausted", patched(8, 12), stored, 12},
        {"more than 256 symbols", patched(4, 300), stored, 11},
        {"no symbols but bytes", patched(4, 0), stored, 11},
        {"byte count differs from unpacked size", block, stored, 12},
        {"block larger than stored size", block, stored - 1, 11},
        {"gigabytes from a tiny block", patched(8, 0x40000000), stored, 0x40000000},
        {"stored size below a header", block, 8, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes =
            RawArchive(144, 1, {{"p", data, c.storedSize, c.unpackedSize}});
        bytes.insert(bytes.end(), c.block.begin(), c.block.end());
        const Archive archive = OpenRaw(bytes);
        size_t size = 77;
        EXPECT_FALSE(LoadEntry(archive, "p", size, 1));
        // A failed unpacking must leave the size alone just as a failed lookup does.
        EXPECT_EQ(size, 77u);
    }
}

TEST_F(ArchiveTest, SourceServesEntriesThroughTheInterface) {
    const std::string path = Write(*BuildArchive(std::vector<ArchiveInput>{{"k.txt", Bytes("k")}}));
    const std::unique_ptr<EntrySource> source = OpenArchiveSource(path);
    ASSERT_TRUE(source);
    size_t size = 0;
    const std::unique_ptr<uint8_t[]> buffer = source->Load("K.TXT", size, 1);
    ASSERT_TRUE(buffer);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.get()), "k");
    EXPECT_FALSE(OpenArchiveSource((dir_.path() / "nothing.dat").string()));
}

TEST_F(ArchiveTest, ReadersServePlainEntriesAndLeavePackedOnesToLoad) {
    const uint32_t data = 16 + 4 * 144;
    // "packed" points at the same bytes as "inside"; its non-zero unpacked size is the one field
    // that makes it packed, so that alone denies it a reader.
    std::vector<uint8_t> image = RawArchive(4 * 144, 4,
                                            {{"inside", data, 7},
                                             {"past end", data + 2, 7},
                                             {"far offset", 0xFFFFFFF0u, 0x20},
                                             {"packed", data, 7, 7}});
    image.insert(image.end(), {'p', 'l', 'a', 'i', 'n', '!', '?'});
    // Behind a player's bytes, as in a bundle: offsets count from the archive's start.
    std::vector<uint8_t> bundle = Bytes("player bytes");
    bundle.insert(bundle.end(), image.begin(), image.end());
    for (const bool bundled : {false, true}) {
        SCOPED_TRACE(bundled ? "bundled" : "alone");
        Archive archive;
        if (bundled) {
            // The span begins after the 12 player bytes, so "inside" lies at 12 + 592 = 604 in the
            // file although its record says 592.
            const ArchiveSpan span{12, image.size()};
            ASSERT_TRUE(OpenArchiveAt(archive, Write(bundle, "bundle"), span));
        } else {
            archive = OpenRaw(image);
        }
        const ArchiveSource source(std::move(archive));
        EXPECT_EQ(ReadInPieces(source, "INSIDE"), Bytes("plain!?"));
        for (const char* name : {"past end", "far offset", "packed", "missing"}) {
            EXPECT_FALSE(ReadInPieces(source, name)) << name;
        }
    }
    // A packed entry is served whole by Load only.
    const std::string path = Write(*BuildArchive(std::vector<ArchiveInput>{
        {"a", Bytes("aaaaaaaaaaaaaaaaaaaaaaaa"), Packing::kPacked}, {"b", Bytes("bb")}}));
    const std::unique_ptr<ArchiveSource> source = OpenArchiveSource(path);
    ASSERT_TRUE(source);
    // No reader is the caller's sign to fall back on Load, since a reader hands out stored bytes
    // as they are.
    EXPECT_FALSE(source->OpenReader("a"));
    EXPECT_EQ(ReadInPieces(*source, "b"), Bytes("bb"));
    // A file cut short after the reader opened gives fewer bytes, never stale ones.
    const std::unique_ptr<EntryReader> reader = source->OpenReader("b");
    ASSERT_TRUE(reader);
    fs::resize_file(path, fs::file_size(path) - 1);
    uint8_t out[4] = {};
    // "b" is the last entry, so one of its two bytes is left. The short read reports 1 and the
    // next 0, which ends a reading loop as usual.
    EXPECT_EQ(reader->Read(out, sizeof out), 1u);
    EXPECT_EQ(reader->Read(out, sizeof out), 0u);
}

TEST(ReadFileRange, ReadsOnlyWholeRangesInsideTheFile) {
    TempDir dir;
    const std::string path = (dir.path() / "f").string();
    WriteFile(path, Bytes("0123456789"));
    // One byte more than the file holds, all zero, so the four bytes read are followed by a zero
    // and compare as a string.
    char buffer[11] = {};
    EXPECT_TRUE(ReadFileRange(path, buffer, 3, 4));
    EXPECT_STREQ(buffer, "3456");
    // An empty range exactly at the end counts as inside the file. Below it, 7 + 4 = 11 goes past
    // the 10 bytes, and UINT64_MAX + 2 would wrap to 1 if the two were simply added.
    EXPECT_TRUE(ReadFileRange(path, buffer, 10, 0));
    EXPECT_FALSE(ReadFileRange(path, buffer, 7, 4));
    EXPECT_FALSE(ReadFileRange(path, buffer, UINT64_MAX, 2));
    EXPECT_FALSE(ReadFileRange(path + "x", buffer, 0, 1));
}

TEST(BuildArchive, RefusesNamesThatDoNotFit) {
    // The 128-byte name field keeps one byte for the terminating zero, so 127 characters are the
    // most. A zero inside a name would end it early when read back; the length 3 is passed so that
    // the string keeps that zero.
    EXPECT_TRUE(BuildArchive(std::vector<ArchiveInput>{{std::string(127, 'a'), {}}}));
    EXPECT_FALSE(BuildArchive(std::vector<ArchiveInput>{{std::string(128, 'a'), {}}}));
    EXPECT_FALSE(BuildArchive(std::vector<ArchiveInput>{{std::string("a\0b", 3), {}}}));
}

// The inputs written as files, with what WriteArchiveFile makes of them.
struct Written {
    std::optional<uint64_t> size;
    std::string error;
    std::vector<uint8_t> bytes;
};

// Puts each input in a file of its own and has WriteArchiveFile read them, so its output can be
// compared with what BuildArchive makes of the same inputs. Entry names come from the inputs, not
// from the numbered files on disk.
Written WriteFromFiles(const TempDir& dir, const std::vector<ArchiveInput>& inputs) {
    std::vector<ArchiveFileInput> files;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const fs::path path = dir.path() / ("input" + std::to_string(i));
        WriteFile(path, inputs[i].bytes);
        files.push_back({inputs[i].name, path.string(), inputs[i].packing});
    }
    const fs::path target = dir.path() / "written.dat";
    Written written;
    written.size = WriteArchiveFile(files, target.string(), written.error);
    std::ifstream in(target, std::ios::binary);
    written.bytes.assign(std::istreambuf_iterator<char>(in), {});
    return written;
}

TEST_F(ArchiveTest, AFixedArchiveIsWrittenByteForByte) {
    // "abracadabra" packs to the 44-byte block of the codec's own example.
    std::vector<uint8_t> expected =
        RawArchive(2 * 144, 2, {{"abra.txt", 16 + 288, 44, 11}, {"kel.txt", 16 + 288 + 44, 5}});
    // PutU32 at the current size appends. These four words are the block's 16-byte header and the
    // records after them add 28 bytes, which makes the 44 given in the last word and in the
    // directory.
    for (const uint32_t word : {0x46465548u, 5u, 11u, 44u}) PutU32(expected, expected.size(), word);
    const uint8_t records[] = {5,   0, 0, 0, 'a', 2,   0, 0, 0, 'b', 2,   0,    0,    0,
                               'r', 1, 0, 0, 0,   'c', 1, 0, 0, 0,   'd', 0x96, 0x11, 0x96};
    expected.insert(expected.end(), std::begin(records), std::end(records));
    for (const char c : std::string("hello")) expected.push_back(uint8_t(c));

    // kPacked packs although the 44-byte block is longer than the 11 bytes it holds. "hello" stays
    // plain under kAuto, so its record above keeps an unpacked size of 0.
    const std::vector<ArchiveInput> inputs = {{"abra.txt", Bytes("abracadabra"), Packing::kPacked},
                                              {"kel.txt", Bytes("hello"), Packing::kAuto}};
    // Comparing with fixed bytes pins the format itself; a writer and a loader changed together
    // would still agree with each other.
    EXPECT_EQ(BuildArchive(inputs), expected);
    const Written written = WriteFromFiles(dir_, inputs);
    EXPECT_EQ(written.size, std::optional<uint64_t>(expected.size())) << written.error;
    EXPECT_EQ(written.bytes, expected);
}

TEST_F(ArchiveTest, FilesReadInPiecesGiveTheArchiveOfTheirBytes) {
    // Sizes around the pieces the files are read in, each kind of content, every packing.
    const std::vector<uint8_t> near = NearlyIncompressible(600 * 1024);
    std::vector<uint8_t> text;
    for (int i = 0; text.size() < 700 * 1024; ++i) {
        const std::string line = "Party at the lake, line " + std::to_string(i) + "\r\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    const std::vector<uint8_t> one(256 * 1024, 'x');
    // 262145 is 256 * 1024 + 1: `one` ends exactly on that boundary and `cut` one byte past it.
    const std::vector<uint8_t> cut(text.begin(), text.begin() + 262145);
    struct Content {
        const char* name;
        // Only a reference, so the vectors above have to live as long as the table.
        const std::vector<uint8_t>& bytes;
        bool packsOnAuto;  // packing saves a few per cent
    };
    const std::vector<uint8_t> empty, byte = Bytes("b");
    const Content contents[] = {{"empty", empty, false}, {"byte", byte, false}, {"one", one, true},
                                {"near", near, false},   {"Text", text, true},  {"cut", cut, true}};
    std::vector<ArchiveInput> inputs;
    std::vector<bool> packed;
    for (const Packing packing : {Packing::kAuto, Packing::kPacked, Packing::kPlain}) {
        for (const Content& c : contents) {
            // The packing's number joins the name, which keeps the 18 entries apart.
            inputs.push_back({c.name + std::to_string(int(packing)), c.bytes, packing});
            // Forced packing packs everything but the empty content, kAuto goes by packsOnAuto,
            // and kPlain packs nothing. An empty entry counts as plain because its unpacked size
            // is 0.
            packed.push_back(packing == Packing::kPacked
                                 ? !c.bytes.empty()
                                 : packing == Packing::kAuto && c.packsOnAuto);
        }
    }
    const Written written = WriteFromFiles(dir_, inputs);
    ASSERT_TRUE(written.size) << written.error;
    EXPECT_EQ(*written.size, written.bytes.size());
    EXPECT_EQ(written.bytes, BuildArchive(inputs));
    // Read back through the archive's own loader, entry by entry.
    const Archive archive = OpenRaw(written.bytes);
    ASSERT_EQ(archive.directory.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i].name);
        size_t size = 0;
        // Loaded by directory record and not by name, because a request is lowered and could not
        // reach the names that begin with "Text".
        const std::unique_ptr<uint8_t[]> data =
            LoadEntryData(archive, archive.directory[i], size, 0);
        ASSERT_TRUE(data);
        // Given both ends of both ranges, std::equal also fails when the lengths differ.
        EXPECT_TRUE(std::equal(data.get(), data.get() + size, inputs[i].bytes.begin(),
                               inputs[i].bytes.end()));
        EXPECT_EQ(archive.directory[i].unpackedSize != 0, packed[i]);
    }
}

TEST_F(ArchiveTest, AWriteThatFailsLeavesTheTargetAsItWas) {
    const fs::path target = dir_.path() / "kel.dat";
    // Known earlier content lets the checks tell an untouched target from one that was truncated,
    // replaced or half written.
    WriteFile(target, Bytes("the earlier file"));
    WriteFile(dir_.path() / "a.txt", Bytes("aaaa"));
    const std::string missing = (dir_.path() / "missing.txt").string();
    struct Case {
        const char* what;
        std::vector<ArchiveFileInput> inputs;
        std::string error;
    };
    // In the first case a good input stands before the missing one, so the failure does not come
    // at the very first file. Each message is compared in full and names the path or entry at
    // fault.
    std::vector<Case> cases = {
        {"an input that is gone",
         {{"a.txt", (dir_.path() / "a.txt").string()}, {"missing.txt", missing}},
         "cannot read " + missing},
        {"a folder for an input",
         {{"a.txt", dir_.path().string()}},
         "cannot read " + dir_.path().string()},
        {"a name too long",
         {{std::string(128, 'a'), (dir_.path() / "a.txt").string()}},
         "cannot store the name " + std::string(128, 'a')},
    };
    // A file that reads differently each time: counted, then coded, it would not decode.
    const std::string changing = "/proc/sys/kernel/random/uuid";
    // The path belongs to Linux; where it does not exist the case is left out.
    if (fs::exists(changing)) {
        cases.push_back({"an input that changes between its two reads",
                         {{"uuid.txt", changing, Packing::kPacked}},
                         changing + " changed while it was packed; build again"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(WriteArchiveFile(c.inputs, target.string(), error));
        EXPECT_EQ(error, c.error);
        std::ifstream in(target, std::ios::binary);
        EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}),
                  Bytes("the earlier file"));
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
                << "no temporary file is left behind";
        }
    }
    // Stored plain, it is read once and holds what was read.
    if (fs::exists(changing)) {
        std::string error;
        ASSERT_TRUE(
            WriteArchiveFile({{{"uuid.txt", changing, Packing::kPlain}}}, target.string(), error))
            << error;
        Archive archive;
        ASSERT_TRUE(OpenArchive(archive, target.string()));
        // A UUID of 36 characters and its line end make 37. If the load fails, value_or turns that
        // into size 0 and the comparison reports it.
        EXPECT_EQ(Load(archive, "uuid.txt").value_or(std::vector<uint8_t>()).size(), 37u);
    }
}

}  // namespace
}  // namespace kel

namespace kel {
namespace {

TEST(FolderSource, ServesFilesUnderTheirLowerCaseRelativeNames) {
    TempDir dir;
    const fs::path root = dir.path() / "content";
    // Also creates a folder named like a picture, to show that a folder is not served whatever its
    // name.
    fs::create_directories(root / "Pics" / "sub.png");
    WriteFile(root / "config.txt", Bytes("cfg"));
    WriteFile(root / "Pics" / "Logo.PNG", Bytes("logo"));
    WriteFile(root / "empty", {});
    WriteFile(root / "kel.txt~", Bytes("backup"));
    WriteFile(root / ".git" / "config", Bytes("git"));
    WriteFile(root / "Pics" / "Thumbs.db", Bytes("thumbs"));
    const std::unique_ptr<EntrySource> source = OpenFolderSource(root.string());
    ASSERT_TRUE(source);
    struct Case {
        const char* request;
        std::optional<std::string> content;
    };
    // "../content/config.txt" leads to a real file on disk but is not a name relative to the root,
    // so it finds nothing. "logo.png" fails because the folder is part of the name.
    const Case cases[] = {
        {"config.txt", "cfg"},
        {"CONFIG.txt", "cfg"},
        {"pics/logo.png", "logo"},
        {"PICS/LOGO.PNG", "logo"},
        {"empty", ""},
        {"pics", std::nullopt},
        {"pics/sub.png", std::nullopt},
        {"logo.png", std::nullopt},
        {"", std::nullopt},
        {"../content/config.txt", std::nullopt},
        // What kelpack leaves out, the folder does not serve either.
        {"kel.txt~", std::nullopt},
        {".git/config", std::nullopt},
        {"pics/thumbs.db", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        size_t size = 99;
        const std::unique_ptr<uint8_t[]> buffer = source->Load(c.request, size, 1);
        if (!c.content) {
            EXPECT_FALSE(buffer);
            EXPECT_EQ(size, 99u);
            continue;
        }
        ASSERT_TRUE(buffer);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.get()), size), *c.content);
        // The extra byte lies just past the counted size, so the buffer can be used as a C string;
        // for the empty file it is the only byte.
        EXPECT_EQ(buffer[size], 0);
    }
    // A reader finds what Load finds, under the same rules.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const std::optional<std::vector<uint8_t>> read = ReadInPieces(*source, c.request);
        if (!c.content) {
            EXPECT_FALSE(read);
            continue;
        }
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, Bytes(*c.content));
    }
    // Files added, removed or renamed while running are seen so, in any of its folders.
    const auto content = [&source](const char* name) -> std::optional<std::string> {
        size_t size = 0;
        const std::unique_ptr<uint8_t[]> buffer = source->Load(name, size, 0);
        if (!buffer) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(buffer.get()), size);
    };
    // From here on the source opened at the start is kept, so each change has to be noticed by
    // that same object, without opening the folder again.
    WriteFile(root / "Later.txt", Bytes("new"));
    EXPECT_EQ(content("later.txt"), "new");
    fs::create_directories(root / "Pics" / "deep");
    WriteFile(root / "Pics" / "deep" / "more.png", Bytes("more"));
    EXPECT_EQ(content("pics/deep/more.png"), "more");
    fs::remove(root / "config.txt");
    EXPECT_EQ(content("config.txt"), std::nullopt);
    // The old name has to miss and the new one has to find the same bytes, so nothing remembered
    // about a file may outlive its name.
    fs::rename(root / "Pics" / "Logo.PNG", root / "Pics" / "Renamed.png");
    EXPECT_EQ(content("pics/logo.png"), std::nullopt);
    EXPECT_EQ(content("pics/renamed.png"), "logo");
    // Same name, other bytes and another length: neither the content nor the size may come from an
    // earlier load.
    WriteFile(root / "Pics" / "Renamed.png", Bytes("changed"));
    EXPECT_EQ(content("pics/renamed.png"), "changed");
    EXPECT_FALSE(OpenFolderSource((dir.path() / "missing").string()));
    EXPECT_FALSE(OpenFolderSource((root / "config.txt").string()));
}

TEST(FolderSource, OfNamesDifferingInCaseTheFirstInByteOrderIsServed) {
    TempDir dir;
    const fs::path root = dir.path() / "content";
    fs::create_directories(root / "b");
    fs::create_directories(root / "B");
    // 'B' is 0x42 and 'b' is 0x62, so B/X.txt comes first in byte order and both spellings of the
    // request reach it. The differing contents tell which file was served.
    WriteFile(root / "b" / "x.txt", Bytes("lower"));
    WriteFile(root / "B" / "X.txt", Bytes("upper"));
    const std::unique_ptr<EntrySource> source = OpenFolderSource(root.string());
    ASSERT_TRUE(source);
    for (const char* request : {"b/x.txt", "B/x.TXT"}) {
        SCOPED_TRACE(request);
        size_t size = 0;
        const std::unique_ptr<uint8_t[]> buffer = source->Load(request, size, 0);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.get()), size), "upper");
    }
}

// The slideshow reads from a thread of its own while the frame thread reads too, and a
// miss makes the folder be read again: both see whole files, never a half-read index.
TEST(FolderSource, ReadsFromTwoThreadsWhileFilesComeAndGo) {
    TempDir dir;
    const fs::path root = dir.path() / "content";
    fs::create_directories(root);
    WriteFile(root / "kept.txt", Bytes("kept"));
    const std::unique_ptr<EntrySource> source = OpenFolderSource(root.string());
    ASSERT_TRUE(source);
    // Each pass loads the kept file, asks for one that may not exist yet, then opens a reader on
    // the kept file. The kept file has to be found both times, so 300 passes count 600.
    const auto reader = [&source](int seed) {
        int found = 0;
        for (int i = 0; i < 300; ++i) {
            size_t size = 0;
            // The seed shifts the walk through the 20 names, so at the same `i` the two threads
            // ask for different files.
            const std::string missing = "new" + std::to_string((seed + i) % 20) + ".txt";
            if (source->Load("kept.txt", size, 0) && size == 4) ++found;
            // The result depends on whether the file has been written by then, so it is not
            // counted; the call is here for the misses it causes.
            source->Load(missing, size, 0);
            if (source->OpenReader("kept.txt")) ++found;
        }
        return found;
    };
    int first = 0, second = 0;
    // Each thread writes a counter of its own, and both are read only after the joins, so the
    // counters need no lock.
    std::thread a([&] { first = reader(0); });
    std::thread b([&] { second = reader(7); });
    // Written from the main thread while both readers run, so the folder's contents change under
    // their lookups.
    for (int i = 0; i < 20; ++i) WriteFile(root / ("new" + std::to_string(i) + ".txt"), Bytes("n"));
    a.join();
    b.join();
    EXPECT_EQ(first, 600);
    EXPECT_EQ(second, 600);
    size_t size = 0;
    // All 20 files exist by now, so the last of them must be found whatever misses came before.
    EXPECT_TRUE(source->Load("new19.txt", size, 0));
}

}  // namespace
}  // namespace kel
