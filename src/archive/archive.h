// The data file: a 16-byte header, a directory of 144-byte entries and the entries' bytes,
// each stored plain or as a HuffBlock. Entries are served by name through an EntrySource,
// so the engine can read from an archive or from a folder alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/huff.h"

namespace kel {

inline constexpr uint32_t kArchiveHeaderSize = 16;
inline constexpr uint32_t kArchiveEntrySize = 144;
inline constexpr size_t kEntryNameSize = 128;
inline constexpr size_t kMaxLookupName = 63;

struct ArchiveEntry {
    std::array<char, kEntryNameSize> name{};  // NUL-terminated, lower case
    uint32_t offset = 0;
    uint32_t storedSize = 0;
    uint32_t unpackedSize = 0;  // 0: stored plain; else a HuffBlock decoding to this size
};

struct Archive {
    std::string fileName;  // empty until OpenArchive succeeds
    // Where the archive lies in its file: entry offsets count from `base`, and nothing past
    // `length` bytes belongs to it (an archive appended to the player's executable).
    uint64_t base = 0;
    uint64_t length = UINT64_MAX;
    uint32_t word0 = 0;
    uint32_t directorySize = 0;
    int32_t entryCount = 0;
    uint32_t word3 = 0;
    std::vector<ArchiveEntry> directory;
};

// Reads the header and directory of fileName into archive; false leaves archive unopened.
bool OpenArchive(Archive& archive, const std::string& fileName);

// The size of a buffer of dataSize bytes followed by extraBytes more, or none when it
// would pass `limit` (the largest size an allocation can ask for: SIZE_MAX, which
// has 32 bits on a 32-bit target). Counted in 64 bits, so it never wraps.
std::optional<size_t> EntryBufferSize(uint64_t dataSize, size_t extraBytes,
                                      uint64_t limit = SIZE_MAX);

// A fresh buffer with the entry's bytes followed by extraBytes reserved bytes, the first of
// them zero; or none. size receives the data size (without extraBytes), only on success.
std::unique_ptr<uint8_t[]> LoadEntry(const Archive& archive, std::string_view name, size_t& size,
                                     size_t extraBytes);

// The same for one directory record of archive, whatever its name (tools and checks).
std::unique_ptr<uint8_t[]> LoadEntryData(const Archive& archive, const ArchiveEntry& entry,
                                         size_t& size, size_t extraBytes);

// Whether the entry's stored bytes lie inside the archive and its file as they are now.
bool EntryInFile(const Archive& archive, const ArchiveEntry& entry);

// Reads count bytes at absolute offset of the named file; false if it is shorter.
bool ReadFileRange(const std::string& fileName, void* buffer, uint64_t offset, size_t count);

// The lookup name of a request: lower case, or none when it can never be found.
std::optional<std::string> LookupName(std::string_view name);

// Files an author never means to ship, by one component of their path: names starting
// with '.' (editors' swap files, .git, .svn, .DS_Store), backups ending in '~', '#...#'
// autosaves and Thumbs.db. kelpack leaves them out, the folder source never serves them
// and the watcher does not restart for them.
bool LeftOutOfDataFile(std::string_view name);

// A plain entry read a piece at a time from its file, so that a large one need not be
// held whole. One reader is used from one thread.
class EntryReader {
  public:
    EntryReader(const std::string& fileName, uint64_t offset, uint64_t size);
    bool IsOpen() const { return in_.is_open() && in_.good(); }
    uint64_t Size() const { return size_; }
    // Fills up to count bytes of out; returns how many, fewer only at the entry's end or
    // when the file cannot be read.
    size_t Read(uint8_t* out, size_t count);

  private:
    std::ifstream in_;
    uint64_t size_ = 0;
    uint64_t left_ = 0;
};

class EntrySource {
  public:
    virtual ~EntrySource() = default;
    // Same contract as LoadEntry.
    virtual std::unique_ptr<uint8_t[]> Load(std::string_view name, size_t& size,
                                            size_t extraBytes) const = 0;
    // A reader of the entry's bytes; none when it is missing or can only be had whole
    // (a packed entry), for which Load serves.
    virtual std::unique_ptr<EntryReader> OpenReader(std::string_view /*name*/) const {
        return nullptr;
    }
};

class ArchiveSource final : public EntrySource {
  public:
    explicit ArchiveSource(Archive archive) : archive_(std::move(archive)) {}
    const Archive& archive() const { return archive_; }
    std::unique_ptr<uint8_t[]> Load(std::string_view name, size_t& size,
                                    size_t extraBytes) const override {
        return LoadEntry(archive_, name, size, extraBytes);
    }
    std::unique_ptr<EntryReader> OpenReader(std::string_view name) const override;

  private:
    Archive archive_;
};

// The archive source for fileName, or none when it cannot be opened.
std::unique_ptr<ArchiveSource> OpenArchiveSource(const std::string& fileName);

// Entries served from the files of a folder (`kel --dir`), under the names kelpack would store
// them: paths relative to the folder with '/' separators, lower case. The folder is read
// once into an index of its files by name, and again only when a request misses or a
// file it named is gone and a folder in it has changed since; a restart makes a fresh one.
class FolderSource final : public EntrySource {
  public:
    explicit FolderSource(std::string folder);
    ~FolderSource() override;
    const std::string& folder() const { return folder_; }
    std::unique_ptr<uint8_t[]> Load(std::string_view name, size_t& size,
                                    size_t extraBytes) const override;
    std::unique_ptr<EntryReader> OpenReader(std::string_view name) const override;

  private:
    struct Index;
    std::optional<std::string> FindFile(std::string_view name) const;
    // Reads the folder again when one of its folders changed; true when it did.
    bool Refresh() const;
    std::string folder_;
    std::unique_ptr<Index> index_;
};

// The folder source for folder, or none when it is not a readable folder.
std::unique_ptr<FolderSource> OpenFolderSource(const std::string& folder);

// ---- Single-file invitations ----
// A bundle is the player's executable, then an archive byte for byte, then this trailer at
// the very end: the archive's offset and size (64-bit little-endian), then the magic.
inline constexpr size_t kBundleTrailerSize = 24;
inline constexpr std::string_view kBundleMagic = "KELBUNDL";

struct ArchiveSpan {
    uint64_t offset = 0;
    uint64_t size = 0;
};

std::array<uint8_t, kBundleTrailerSize> MakeBundleTrailer(const ArchiveSpan& span);

// The archive appended to fileName; none when the file ends in no trailer, or in one whose
// archive does not end exactly where the trailer begins.
std::optional<ArchiveSpan> FindAppendedArchive(const std::string& fileName);

// OpenArchive for an archive lying at span inside fileName.
bool OpenArchiveAt(Archive& archive, const std::string& fileName, const ArchiveSpan& span);

// The archive appended to fileName when it is a bundle, else the whole file as a data file.
bool OpenDataFile(Archive& archive, const std::string& fileName);

// The source for the archive appended to fileName, or none when it carries none.
std::unique_ptr<ArchiveSource> OpenAppendedArchiveSource(const std::string& fileName);

// Writing archives (kelpack and test fixtures).
// kAuto packs an entry only when that saves at least kAutoPackMinSavingPercent of it.
enum class Packing { kPlain, kPacked, kAuto };
inline constexpr uint64_t kAutoPackMinSavingPercent = 3;
// Whether a packed form of packedSize bytes saves enough over plainSize to be stored.
bool PackingPays(uint64_t packedSize, uint64_t plainSize);

struct ArchiveInput {
    std::string name;  // stored as given
    std::vector<uint8_t> bytes;
    Packing packing = Packing::kAuto;
};

// The complete data file for the inputs in order, or none when a name does not fit its
// 127 bytes or the file would outgrow 32-bit offsets.
std::optional<std::vector<uint8_t>> BuildArchive(std::span<const ArchiveInput> inputs);

struct ArchiveFileInput {
    std::string name;  // stored as given
    std::string path;  // the file whose bytes the entry holds
    Packing packing = Packing::kAuto;
};

// Writes the data file BuildArchive would make of the files' bytes to target, through a
// temporary beside it that replaces target only once it is whole. Files are read a piece
// at a time (one that may be packed twice: counted, then coded), so memory stays a few
// buffers whatever their sizes. `stopped`, asked between pieces, ends the write early with
// target as it was. The bytes written, or none with a one-line reason.
std::optional<uint64_t> WriteArchiveFile(std::span<const ArchiveFileInput> inputs,
                                         const std::string& target, std::string& error,
                                         const std::function<bool()>& stopped = {});

}  // namespace kel
