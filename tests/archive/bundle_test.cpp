// Archives appended to an executable: finding the trailer and reading entries in place.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive.h"

namespace kel {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// Overwrites four bytes in place, in the host's byte order, and never grows the vector, so the
// caller must make sure that at + 4 does not exceed out.size().
void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    std::memcpy(out.data() + at, &value, 4);
}

class BundleTest : public ::testing::Test {
  protected:
    // mkdtemp replaces the trailing XXXXXX inside the buffer it is given, so the pattern has to be
    // a writable string, and each test gets a directory of its own.
    BundleTest() {
        std::string pattern = (fs::temp_directory_path() / "kel-bundle-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
    }
    ~BundleTest() override { fs::remove_all(root_); }

    // The stream is closed on return, so the bytes are on file before the caller opens the path.
    // Writing to a name again replaces the earlier file, which lets a loop reuse the default name.
    std::string Write(const std::vector<uint8_t>& bytes, const std::string& name = "bundle") {
        const fs::path path = root_ / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.string();
    }

    fs::path root_;
};

// Stand-in for the player's executable: the archive must not depend on what precedes it.
std::vector<uint8_t> FakePlayer() {
    // The literal is split because E is a hex digit: written as one string, the escape would read
    // on as \x7fE.
    std::vector<uint8_t> bytes = Bytes(
        "\x7f"
        "ELF");
    // The cast keeps the low eight bits, so the filler cycles through all 256 byte values. With
    // the four bytes above, the player is 5004 bytes long.
    for (int i = 0; i < 5000; ++i) bytes.push_back(uint8_t(i * 7));
    return bytes;
}

std::vector<uint8_t> SampleArchive() {
    return *BuildArchive(std::vector<ArchiveInput>{
        {"config.txt", Bytes("<STATUS x=1>"), Packing::kPlain},
        {"kel.txt", Bytes(std::string(400, 'k') + "end"), Packing::kPacked},
    });
}

// Lays out player, archive, trailer with no padding. The trailer records where the archive starts,
// counted from the start of the file, and its length, so the two add up to the trailer's own
// position.
std::vector<uint8_t> MakeBundle(const std::vector<uint8_t>& player,
                                const std::vector<uint8_t>& archive) {
    std::vector<uint8_t> out = player;
    Append(out, archive);
    const auto trailer = MakeBundleTrailer({player.size(), archive.size()});
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

// Returns nullopt for a failed load, which keeps it distinct from an entry that loads with no
// bytes.
std::optional<std::vector<uint8_t>> Load(const Archive& archive, std::string_view name) {
    size_t size = 0;
    const std::unique_ptr<uint8_t[]> buffer = LoadEntry(archive, name, size, 0);
    if (!buffer) return std::nullopt;
    return std::vector<uint8_t>(buffer.get(), buffer.get() + size);
}

TEST_F(BundleTest, EntriesOfAnAppendedArchiveLoadAsFromTheDataFile) {
    const std::vector<uint8_t> player = FakePlayer();
    const std::vector<uint8_t> data = SampleArchive();
    const std::string path = Write(MakeBundle(player, data));

    const std::optional<ArchiveSpan> span = FindAppendedArchive(path);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->offset, player.size());
    EXPECT_EQ(span->size, data.size());

    const std::unique_ptr<ArchiveSource> source = OpenAppendedArchiveSource(path);
    ASSERT_TRUE(source);
    // The entry is stored as config.txt, so this also checks that lookup ignores case.
    EXPECT_EQ(Load(source->archive(), "CONFIG.TXT"), Bytes("<STATUS x=1>"));
    EXPECT_EQ(Load(source->archive(), "kel.txt"), Bytes(std::string(400, 'k') + "end"));

    // Tools read either kind of file alike.
    for (const std::string& file : {path, Write(data, "kel.dat")}) {
        // Both files exist before the first pass, since the loop's list is built up front; the
        // check after the loop relies on kel.dat being there.
        Archive archive;
        ASSERT_TRUE(OpenDataFile(archive, file)) << file;
        EXPECT_EQ(Load(archive, "kel.txt"), Bytes(std::string(400, 'k') + "end"));
    }
    // A plain data file is no bundle, and the player alone carries none.
    EXPECT_FALSE(FindAppendedArchive(root_ / "kel.dat"));
    EXPECT_FALSE(OpenAppendedArchiveSource(Write(player, "player")));
}

TEST_F(BundleTest, DamagedTrailersMeanNoBundle) {
    const std::vector<uint8_t> player = FakePlayer();
    const std::vector<uint8_t> data = SampleArchive();
    const uint64_t total = player.size() + data.size() + kBundleTrailerSize;
    struct Case {
        const char* what;
        uint64_t offset;
        uint64_t size;
        std::string_view magic;
    };
    // A valid span ends exactly where the trailer begins, at player.size() + data.size(). The
    // wrapping case aims at that rule: UINT64_MAX - 10 is 2^64 - 11, so adding player.size() +
    // data.size() + 11 in 64 bits gives precisely the expected end. Only a check that allows for
    // overflow rejects it.
    const Case cases[] = {
        {"wrong magic", player.size(), data.size(), "KELBUNDX"},
        {"offset past the file", total + 100, data.size(), kBundleMagic},
        {"offset one early", player.size() - 1, data.size(), kBundleMagic},
        {"size past the trailer", player.size(), data.size() + 1, kBundleMagic},
        {"size short of the trailer", player.size(), data.size() - 1, kBundleMagic},
        {"sum wraps around", UINT64_MAX - 10, player.size() + data.size() + 11, kBundleMagic},
        {"everything huge", UINT64_MAX, UINT64_MAX, kBundleMagic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = player;
        Append(bytes, data);
        auto trailer = MakeBundleTrailer({c.offset, c.size});
        // The magic follows the two 8-byte numbers, hence offset 16. Each magic in the table must
        // supply at least eight characters, as the copy length is fixed.
        std::memcpy(trailer.data() + 16, c.magic.data(), 8);
        bytes.insert(bytes.end(), trailer.begin(), trailer.end());
        const std::string path = Write(bytes);
        EXPECT_FALSE(FindAppendedArchive(path));
        EXPECT_FALSE(OpenAppendedArchiveSource(path));
    }
    // Files shorter than a trailer, or missing.
    EXPECT_FALSE(FindAppendedArchive(Write(Bytes("KELBUNDL"), "short")));
    EXPECT_FALSE(FindAppendedArchive(Write({}, "empty")));
    EXPECT_FALSE(FindAppendedArchive((root_ / "missing").string()));
}

TEST_F(BundleTest, EntriesCannotReachOutsideTheirArchive) {
    // One entry inside, one reaching into the trailer, one into the player before the archive.
    const uint32_t dataStart = 16 + 3 * 144;
    // The archive is built by hand: a 16-byte header, three 144-byte directory records, then the
    // data at 448. Zero filling also ends each name with a NUL.
    std::vector<uint8_t> data(dataStart, 0);
    // The header holds the directory's length in bytes at 4 and its number of entries at 8.
    PutU32(data, 4, 3 * 144);
    PutU32(data, 8, 3);
    const char* names[] = {"inside", "into trailer", "wrapped"};
    // Offsets count from the start of the archive, which is 452 bytes long. The second entry
    // covers 450 to 454, two bytes too far though the file does hold them. The third plus its size
    // of 4 wraps to 3 in 32 bits, so a 32-bit sum would look in range.
    const uint32_t offsets[] = {dataStart, dataStart + 2, 0xFFFFFFFFu};
    for (int i = 0; i < 3; ++i) {
        const size_t at = 16 + size_t(i) * 144;
        std::memcpy(data.data() + at, names[i], std::strlen(names[i]));
        // Within a record the name comes first, the data offset is at 128 and the size at 132.
        PutU32(data, at + 128, offsets[i]);
        PutU32(data, at + 132, 4);
    }
    Append(data, Bytes("data"));
    const std::string path = Write(MakeBundle(FakePlayer(), data));
    const std::unique_ptr<ArchiveSource> source = OpenAppendedArchiveSource(path);
    ASSERT_TRUE(source);
    EXPECT_EQ(Load(source->archive(), "inside"), Bytes("data"));
    EXPECT_FALSE(Load(source->archive(), "into trailer"));
    EXPECT_FALSE(Load(source->archive(), "wrapped"));
    EXPECT_TRUE(EntryInFile(source->archive(), source->archive().directory[0]));
    EXPECT_FALSE(EntryInFile(source->archive(), source->archive().directory[1]));
}

TEST_F(BundleTest, DirectoryLargerThanTheAppendedArchiveIsRefused) {
    std::vector<uint8_t> data = SampleArchive();
    // The directory would run through the trailer, which the file holds but the archive does not.
    PutU32(data, 4, uint32_t(data.size() - 16 + 8));
    // The 16-byte header plus the altered directory length ends at data.size() + 8, eight bytes
    // into the trailer.
    const std::string path = Write(MakeBundle(FakePlayer(), data));
    // The trailer is still correct, so the archive is found; the refusal has to come from checking
    // the directory against the archive's size rather than the file's.
    ASSERT_TRUE(FindAppendedArchive(path));
    EXPECT_FALSE(OpenAppendedArchiveSource(path));
    Archive archive;
    EXPECT_FALSE(OpenDataFile(archive, path));
}

}  // namespace
}  // namespace kel
