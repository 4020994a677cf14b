#include "archive/archive.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/system.h"

namespace kel {
namespace {

uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t ReadU64(const uint8_t* p) {
    return uint64_t(ReadU32(p)) | uint64_t(ReadU32(p + 4)) << 32;
}

// A regular file read at offsets, through the standard library so that the archive
// reads the same on every system.
class FileHandle {
  public:
    explicit FileHandle(const std::string& name) {
        // Regular files only, looked at before opening: a FIFO would wait for a writer.
        std::error_code ec;
        const std::filesystem::path path = PathFromUtf8(name);
        if (!std::filesystem::is_regular_file(path, ec)) return;
        in_.open(path, std::ios::binary);
        const uintmax_t size = std::filesystem::file_size(path, ec);
        if (in_ && !ec) size_ = uint64_t(size);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    std::optional<uint64_t> Size() const { return size_; }

    bool ReadAt(void* buffer, uint64_t offset, size_t count) const {
        if (!size_ || offset > uint64_t(INT64_MAX)) return false;
        in_.clear();
        if (!in_.seekg(std::streamoff(offset))) return false;
        in_.read(static_cast<char*>(buffer), std::streamsize(count));
        return in_.gcount() == std::streamsize(count);
    }

  private:
    mutable std::ifstream in_;
    std::optional<uint64_t> size_;
};

// Whether [offset, offset + count) lies inside the file as it is now.
bool RangeInFile(const std::string& fileName, uint64_t offset, uint64_t count) {
    const std::optional<uint64_t> size = FileHandle(fileName).Size();
    return size && offset <= *size && count <= *size - offset;
}

// The same for a range counted from the archive's start, which must also stay inside it.
bool RangeInArchive(const Archive& archive, uint64_t offset, uint64_t count) {
    if (offset > archive.length || count > archive.length - offset) return false;
    if (archive.base > UINT64_MAX - offset) return false;
    return RangeInFile(archive.fileName, archive.base + offset, count);
}

std::unique_ptr<uint8_t[]> Allocate(size_t count) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[count]);
}

// ASCII only: names on disk are UTF-8, whose bytes an 8-bit code-page lowering would break.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

const ArchiveEntry* FindEntry(const Archive& archive, std::string_view name) {
    if (archive.fileName.empty()) return nullptr;
    const std::optional<std::string> lookup = LookupName(name);
    if (!lookup) return nullptr;
    for (const ArchiveEntry& entry : archive.directory) {
        // Comparing the terminator too; a stored name without one never matches.
        if (std::memcmp(entry.name.data(), lookup->c_str(), lookup->size() + 1) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

bool ReadFileRange(const std::string& fileName, void* buffer, uint64_t offset, size_t count) {
    const FileHandle file(fileName);
    const std::optional<uint64_t> size = file.Size();
    if (!size || offset > *size || count > *size - offset) return false;
    return file.ReadAt(buffer, offset, count);
}

bool OpenArchive(Archive& archive, const std::string& fileName) {
    return OpenArchiveAt(archive, fileName, ArchiveSpan{0, UINT64_MAX});
}

bool OpenArchiveAt(Archive& archive, const std::string& fileName, const ArchiveSpan& span) {
    Archive opened;
    opened.fileName = fileName;
    opened.base = span.offset;
    opened.length = span.size;
    uint8_t header[kArchiveHeaderSize];
    if (fileName.empty() || !RangeInArchive(opened, 0, sizeof header) ||
        !ReadFileRange(fileName, header, span.offset, sizeof header)) {
        return false;
    }
    const uint32_t directorySize = ReadU32(header + 4);
    // Checked before allocating, so a damaged header cannot ask for gigabytes.
    if (!RangeInArchive(opened, kArchiveHeaderSize, directorySize)) return false;
    std::vector<uint8_t> directory(directorySize);
    if (!ReadFileRange(fileName, directory.data(), span.offset + kArchiveHeaderSize,
                       directorySize)) {
        return false;
    }

    opened.word0 = ReadU32(header);
    opened.directorySize = directorySize;
    opened.entryCount = int32_t(ReadU32(header + 8));
    opened.word3 = ReadU32(header + 12);
    // Only whole records inside directorySize count; a larger entryCount is cut to them.
    const uint64_t records =
        opened.entryCount <= 0
            ? 0
            : std::min<uint64_t>(uint64_t(opened.entryCount), directorySize / kArchiveEntrySize);
    opened.directory.resize(records);
    for (uint64_t i = 0; i < records; ++i) {
        const uint8_t* record = directory.data() + i * kArchiveEntrySize;
        ArchiveEntry& entry = opened.directory[i];
        std::memcpy(entry.name.data(), record, kEntryNameSize);
        entry.offset = ReadU32(record + 128);
        entry.storedSize = ReadU32(record + 132);
        entry.unpackedSize = ReadU32(record + 136);
        // The load slot at 140 is the original's scratch field; a load owns its buffer instead.
    }
    archive = std::move(opened);
    return true;
}

bool EntryInFile(const Archive& archive, const ArchiveEntry& entry) {
    return RangeInArchive(archive, entry.offset, entry.storedSize);
}

std::array<uint8_t, kBundleTrailerSize> MakeBundleTrailer(const ArchiveSpan& span) {
    std::array<uint8_t, kBundleTrailerSize> trailer{};
    for (int i = 0; i < 8; ++i) {
        trailer[size_t(i)] = uint8_t(span.offset >> (8 * i));
        trailer[size_t(8 + i)] = uint8_t(span.size >> (8 * i));
    }
    std::memcpy(trailer.data() + 16, kBundleMagic.data(), kBundleMagic.size());
    return trailer;
}

std::optional<ArchiveSpan> FindAppendedArchive(const std::string& fileName) {
    const FileHandle file(fileName);
    const std::optional<uint64_t> size = file.Size();
    if (!size || *size < kBundleTrailerSize) return std::nullopt;
    std::array<uint8_t, kBundleTrailerSize> trailer;
    const uint64_t trailerStart = *size - kBundleTrailerSize;
    if (!file.ReadAt(trailer.data(), trailerStart, trailer.size())) return std::nullopt;
    if (std::memcmp(trailer.data() + 16, kBundleMagic.data(), kBundleMagic.size()) != 0) {
        return std::nullopt;
    }
    const ArchiveSpan span{ReadU64(trailer.data()), ReadU64(trailer.data() + 8)};
    // Anything but an archive ending where the trailer begins is damage, not a bundle.
    if (span.offset > trailerStart || span.size != trailerStart - span.offset) return std::nullopt;
    return span;
}

bool OpenDataFile(Archive& archive, const std::string& fileName) {
    const std::optional<ArchiveSpan> span = FindAppendedArchive(fileName);
    return span ? OpenArchiveAt(archive, fileName, *span) : OpenArchive(archive, fileName);
}

std::unique_ptr<ArchiveSource> OpenAppendedArchiveSource(const std::string& fileName) {
    const std::optional<ArchiveSpan> span = FindAppendedArchive(fileName);
    Archive archive;
    if (!span || !OpenArchiveAt(archive, fileName, *span)) return nullptr;
    return std::make_unique<ArchiveSource>(std::move(archive));
}

std::optional<std::string> LookupName(std::string_view name) {
    // A request ends at its first zero byte, as the scripts' strings do.
    name = name.substr(0, name.find('\0'));
    // Longer requests would not fit the 63-character lookup buffer: they find nothing.
    if (name.empty() || name.size() > kMaxLookupName) return std::nullopt;
    std::string lower(name);
    for (char& c : lower) c = LowerAscii(c);
    return lower;
}

bool LeftOutOfDataFile(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.back() == '~') return true;
    if (name.size() > 1 && name.front() == '#' && name.back() == '#') return true;
    std::string lower(name);
    for (char& c : lower) c = LowerAscii(c);
    return lower == "thumbs.db";
}

std::optional<size_t> EntryBufferSize(uint64_t dataSize, size_t extraBytes, uint64_t limit) {
    const uint64_t extra = extraBytes;
    if (extra > limit || dataSize > limit - extra) return std::nullopt;
    return size_t(dataSize + extra);
}

std::unique_ptr<uint8_t[]> LoadEntry(const Archive& archive, std::string_view name, size_t& size,
                                     size_t extraBytes) {
    const ArchiveEntry* found = FindEntry(archive, name);
    if (!found) return nullptr;
    return LoadEntryData(archive, *found, size, extraBytes);
}

std::unique_ptr<uint8_t[]> LoadEntryData(const Archive& archive, const ArchiveEntry& entry,
                                         size_t& size, size_t extraBytes) {
    if (archive.fileName.empty()) return nullptr;
    // Entries reaching outside the file, as it is now, find nothing before anything is taken.
    if (!EntryInFile(archive, entry)) return nullptr;

    if (entry.unpackedSize == 0) {
        const std::optional<size_t> bufferSize = EntryBufferSize(entry.storedSize, extraBytes);
        if (!bufferSize) return nullptr;
        std::unique_ptr<uint8_t[]> buffer = Allocate(*bufferSize);
        if (!buffer) return nullptr;
        if (!ReadFileRange(archive.fileName, buffer.get(), archive.base + entry.offset,
                           entry.storedSize)) {
            return nullptr;
        }
        if (extraBytes != 0) buffer[entry.storedSize] = 0;
        size = entry.storedSize;
        return buffer;
    }

    std::unique_ptr<uint8_t[]> packed = Allocate(entry.storedSize);
    if (!packed) return nullptr;
    if (!ReadFileRange(archive.fileName, packed.get(), archive.base + entry.offset,
                       entry.storedSize)) {
        return nullptr;
    }
    const std::span<const uint8_t> block(packed.get(), entry.storedSize);
    // The header is checked first, so a damaged block cannot make us take a huge result.
    const std::optional<HuffBlockHeader> header = ReadHuffBlockHeader(block);
    if (!header || header->byteCount != entry.unpackedSize) return nullptr;
    const std::optional<size_t> bufferSize = EntryBufferSize(entry.unpackedSize, extraBytes);
    if (!bufferSize) return nullptr;
    std::unique_ptr<uint8_t[]> buffer = Allocate(*bufferSize);
    if (!buffer) return nullptr;
    if (!DecodeHuffBlock(block, std::span<uint8_t>(buffer.get(), entry.unpackedSize))) {
        return nullptr;
    }
    if (extraBytes != 0) buffer[entry.unpackedSize] = 0;
    size = entry.unpackedSize;
    return buffer;
}

std::unique_ptr<ArchiveSource> OpenArchiveSource(const std::string& fileName) {
    Archive archive;
    if (!OpenArchive(archive, fileName)) return nullptr;
    return std::make_unique<ArchiveSource>(std::move(archive));
}

std::unique_ptr<FolderSource> OpenFolderSource(const std::string& folder) {
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(PathFromUtf8(folder), ec)) return nullptr;
    return std::make_unique<FolderSource>(folder);
}

struct FolderSource::Index {
    std::mutex mutex;  // the slideshow reads from a thread of its own
    std::unordered_map<std::string, std::filesystem::path> files;  // by lookup name
    // Every folder walked and when it last changed, to tell whether a miss is news.
    std::vector<std::pair<std::filesystem::path, std::filesystem::file_time_type>> folders;
    std::filesystem::file_time_type readAt;

    void Read(const std::string& folder) {
        namespace fs = std::filesystem;
        const fs::path top = PathFromUtf8(folder);
        files.clear();
        folders.clear();
        readAt = fs::file_time_type::clock::now();
        std::unordered_map<std::string, std::string> relatives;  // of the files kept
        std::error_code ec;
        const auto stamp = [this](const fs::path& folder) {
            std::error_code ignored;
            folders.emplace_back(folder, fs::last_write_time(folder, ignored));
        };
        stamp(top);
        fs::recursive_directory_iterator it(top, ec);
        for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
            std::error_code ignored;  // one unreadable file must not end the walk
            // What kelpack leaves out is not served either, so a folder plays as its data file.
            if (LeftOutOfDataFile(Utf8FromPath(it->path().filename()))) {
                if (it->is_directory(ignored)) it.disable_recursion_pending();
                continue;
            }
            if (it->is_directory(ignored)) {
                stamp(it->path());
                continue;
            }
            if (!it->is_regular_file(ignored)) continue;
            std::string relative = GenericUtf8FromPath(it->path().lexically_relative(top));
            const std::optional<std::string> lookup = LookupName(relative);
            if (!lookup) continue;
            // Of names differing only in case, the first in byte order wins (kelpack
            // refuses them).
            const auto [at, fresh] = relatives.try_emplace(*lookup, relative);
            if (!fresh && relative >= at->second) continue;
            at->second = std::move(relative);
            files.insert_or_assign(*lookup, it->path());
        }
    }

    bool Stale() const {
        // A folder's time is kept in coarse steps (a clock tick, or seconds on some
        // disks): a change just after it was read could leave it as it was. A folder
        // changed shortly before the read is therefore looked at again.
        constexpr auto kSettled = std::chrono::seconds(2);
        for (const auto& [folder, time] : folders) {
            std::error_code ec;
            if (std::filesystem::last_write_time(folder, ec) != time || ec) return true;
            if (time > readAt - kSettled) return true;
        }
        return false;
    }
};

FolderSource::FolderSource(std::string folder)
    : folder_(std::move(folder)), index_(std::make_unique<Index>()) {
    index_->Read(folder_);
}

FolderSource::~FolderSource() = default;

bool FolderSource::Refresh() const {
    const std::lock_guard<std::mutex> lock(index_->mutex);
    if (!index_->Stale()) return false;
    index_->Read(folder_);
    return true;
}

std::optional<std::string> FolderSource::FindFile(std::string_view name) const {
    const std::optional<std::string> lookup = LookupName(name);
    if (!lookup) return std::nullopt;
    // A file an author added, renamed or removed since the folder was read: read again.
    for (int look = 0; look < 2; ++look) {
        {
            const std::lock_guard<std::mutex> lock(index_->mutex);
            const auto found = index_->files.find(*lookup);
            std::error_code ec;
            if (found != index_->files.end() && std::filesystem::is_regular_file(found->second, ec))
                return Utf8FromPath(found->second);
        }
        if (look == 0 && !Refresh()) break;
    }
    return std::nullopt;
}

std::unique_ptr<uint8_t[]> FolderSource::Load(std::string_view name, size_t& size,
                                              size_t extraBytes) const {
    const std::optional<std::string> path = FindFile(name);
    if (!path) return nullptr;
    const FileHandle file(*path);
    const std::optional<uint64_t> fileSize = file.Size();
    if (!fileSize || *fileSize > UINT32_MAX) return nullptr;
    const std::optional<size_t> bufferSize = EntryBufferSize(*fileSize, extraBytes);
    if (!bufferSize) return nullptr;
    std::unique_ptr<uint8_t[]> buffer = Allocate(*bufferSize);
    if (!buffer || !file.ReadAt(buffer.get(), 0, size_t(*fileSize))) return nullptr;
    if (extraBytes != 0) buffer[*fileSize] = 0;
    size = size_t(*fileSize);
    return buffer;
}

std::unique_ptr<EntryReader> FolderSource::OpenReader(std::string_view name) const {
    const std::optional<std::string> path = FindFile(name);
    if (!path) return nullptr;
    std::error_code ec;
    const uintmax_t fileSize = std::filesystem::file_size(PathFromUtf8(*path), ec);
    if (ec || fileSize > UINT32_MAX) return nullptr;
    auto reader = std::make_unique<EntryReader>(*path, 0, uint64_t(fileSize));
    return reader->IsOpen() ? std::move(reader) : nullptr;
}

std::unique_ptr<EntryReader> ArchiveSource::OpenReader(std::string_view name) const {
    const ArchiveEntry* entry = FindEntry(archive_, name);
    if (!entry || entry->unpackedSize != 0 || !EntryInFile(archive_, *entry)) return nullptr;
    auto reader = std::make_unique<EntryReader>(archive_.fileName, archive_.base + entry->offset,
                                                entry->storedSize);
    return reader->IsOpen() ? std::move(reader) : nullptr;
}

EntryReader::EntryReader(const std::string& fileName, uint64_t offset, uint64_t size)
    : size_(size), left_(size) {
    // Regular files only, looked at before opening: a FIFO would wait for a writer.
    std::error_code ec;
    const std::filesystem::path path = PathFromUtf8(fileName);
    if (!std::filesystem::is_regular_file(path, ec) || offset > uint64_t(INT64_MAX)) return;
    in_.open(path, std::ios::binary);
    if (in_) in_.seekg(std::streamoff(offset));
}

size_t EntryReader::Read(uint8_t* out, size_t count) {
    const size_t wanted = size_t(std::min<uint64_t>(count, left_));
    if (wanted == 0 || !in_) return 0;
    in_.read(reinterpret_cast<char*>(out), std::streamsize(wanted));
    const auto got = size_t(in_.gcount());
    left_ -= got;
    return got;
}

bool PackingPays(uint64_t packedSize, uint64_t plainSize) {
    // Decoding costs time at every load; a saving of a few bytes is not worth it.
    return packedSize * 100 <= plainSize * (100 - kAutoPackMinSavingPercent);
}

namespace {

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Why writing an archive stopped.
enum class WriteStop { kNone, kName, kTooLarge, kRead, kChanged, kWrite, kStopped };

struct WriteOutcome {
    WriteStop stop = WriteStop::kNone;
    size_t entry = 0;   // the input it stopped at
    uint64_t size = 0;  // the bytes written, when it did not stop
};

// Writes the inputs as an archive to `out`: the header and a directory of zeros first, the
// entries' bytes as they are read, then the directory over its zeros. `inputs` gives each
// input's name, packing and bytes (Each visits them from the start, a piece at a time, and
// says whether it read through to the end); `out` takes bytes at its end (Write) or over
// earlier ones (WriteAt) and tells whether a write failed.
template <class Inputs, class Out>
WriteOutcome WriteEntries(const Inputs& inputs, Out& out) {
    const size_t count = inputs.Count();
    const uint64_t directorySize = uint64_t(kArchiveEntrySize) * count;
    if (count > uint64_t(INT32_MAX) || kArchiveHeaderSize + directorySize > UINT32_MAX) {
        return {WriteStop::kTooLarge};
    }
    for (size_t i = 0; i < count; ++i) {
        const std::string& name = inputs.Name(i);
        if (name.size() >= kEntryNameSize || name.find('\0') != std::string::npos) {
            return {WriteStop::kName, i};
        }
    }
    std::vector<uint8_t> head(size_t(kArchiveHeaderSize + directorySize), 0);
    // Header words 0 and 3 are not read by the engine; zero keeps the output reproducible.
    PutU32(head.data() + 4, uint32_t(directorySize));
    PutU32(head.data() + 8, uint32_t(count));
    out.Write(head.data(), head.size());
    uint64_t offset = head.size();
    std::vector<uint8_t> coded;
    for (size_t i = 0; i < count; ++i) {
        const Packing packing = inputs.PackingOf(i);
        ByteCounts counts{};
        uint64_t size = 0;
        std::optional<HuffCode> code;
        if (packing != Packing::kPlain) {
            const bool read = inputs.Each(i, [&](std::span<const uint8_t> piece) {
                CountBytes(piece, counts);
                size += piece.size();
                return size <= UINT32_MAX;
            });
            if (size > UINT32_MAX) return {WriteStop::kTooLarge, i};
            if (inputs.Stopped()) return {WriteStop::kStopped, i};
            if (!read) return {WriteStop::kRead, i};
            // An empty entry is always plain: an unpacked size of 0 means "not packed".
            if (size > 0) code = PlanHuffBlock(counts);
            if (code && packing == Packing::kAuto && !PackingPays(code->blockSize, size)) {
                code.reset();
            }
        }
        uint64_t stored = 0;
        bool read = false;
        if (code) {
            if (offset + code->blockSize > UINT32_MAX) return {WriteStop::kTooLarge, i};
            out.Write(code->head.data(), code->head.size());
            HuffCoder coder(*code);
            // Counted again as it is coded: a file changed in between would not decode.
            ByteCounts again{};
            uint64_t seen = 0;
            read = inputs.Each(i, [&](std::span<const uint8_t> piece) {
                CountBytes(piece, again);
                seen += piece.size();
                if (seen > size) return false;
                coded.resize(std::max(coded.size(), coder.Room(piece.size())));
                return out.Write(coded.data(), coder.Code(piece, coded.data()));
            });
            const uint8_t last = coder.Last();
            out.Write(&last, 1);
            if (inputs.Stopped()) return {WriteStop::kStopped, i};
            if (seen > size || (read && again != counts)) return {WriteStop::kChanged, i};
            stored = code->blockSize;
        } else {
            read = inputs.Each(i, [&](std::span<const uint8_t> piece) {
                stored += piece.size();
                return offset + stored <= UINT32_MAX && out.Write(piece.data(), piece.size());
            });
            if (offset + stored > UINT32_MAX) return {WriteStop::kTooLarge, i};
        }
        if (out.Failed()) return {WriteStop::kWrite, i};
        if (inputs.Stopped()) return {WriteStop::kStopped, i};
        if (!read) return {WriteStop::kRead, i};
        uint8_t* record = head.data() + kArchiveHeaderSize + kArchiveEntrySize * i;
        const std::string& name = inputs.Name(i);
        std::copy(name.begin(), name.end(), record);
        PutU32(record + 128, uint32_t(offset));
        PutU32(record + 132, uint32_t(stored));
        PutU32(record + 136, code ? uint32_t(size) : 0);
        offset += stored;
    }
    out.WriteAt(0, head.data(), head.size());
    if (out.Failed()) return {WriteStop::kWrite, count};
    return {WriteStop::kNone, count, offset};
}

// Pieces this large keep the reads few and the buffers small.
constexpr size_t kPieceSize = 256 * 1024;

struct MemoryInputs {
    std::span<const ArchiveInput> inputs;
    size_t Count() const { return inputs.size(); }
    const std::string& Name(size_t i) const { return inputs[i].name; }
    Packing PackingOf(size_t i) const { return inputs[i].packing; }
    bool Stopped() const { return false; }
    template <class Visit>
    bool Each(size_t i, Visit visit) const {
        const std::span<const uint8_t> bytes(inputs[i].bytes);
        for (size_t at = 0; at < bytes.size(); at += kPieceSize) {
            if (!visit(bytes.subspan(at, std::min(kPieceSize, bytes.size() - at)))) return false;
        }
        return true;
    }
};

struct MemoryOut {
    std::vector<uint8_t> bytes;
    bool Write(const uint8_t* data, size_t size) {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    void WriteAt(uint64_t offset, const uint8_t* data, size_t size) {
        std::copy(data, data + size, bytes.begin() + ptrdiff_t(offset));
    }
    bool Failed() const { return false; }
};

struct FileInputs {
    std::span<const ArchiveFileInput> inputs;
    std::vector<uint8_t>& piece;
    const std::function<bool()>& stopped;
    size_t Count() const { return inputs.size(); }
    const std::string& Name(size_t i) const { return inputs[i].name; }
    Packing PackingOf(size_t i) const { return inputs[i].packing; }
    bool Stopped() const { return stopped && stopped(); }
    // False when the file cannot be read to its end, the visit stopped it or the write
    // was asked to stop.
    template <class Visit>
    bool Each(size_t i, Visit visit) const {
        // Regular files only, looked at before opening: a FIFO would wait for a writer.
        std::error_code ec;
        const std::filesystem::path path = PathFromUtf8(inputs[i].path);
        if (!std::filesystem::is_regular_file(path, ec)) return false;
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        piece.resize(kPieceSize);
        for (;;) {
            in.read(reinterpret_cast<char*>(piece.data()), std::streamsize(piece.size()));
            const auto got = size_t(in.gcount());
            if (in.bad()) return false;
            if (Stopped()) return false;
            if (got > 0 && !visit(std::span<const uint8_t>(piece.data(), got))) return false;
            if (got < piece.size()) return true;
        }
    }
};

// An output file written through a buffer, so that small pieces cost no call each.
struct BufferedOut {
    OutputFile& file;
    std::vector<uint8_t> buffer;
    bool failed = false;

    bool Write(const uint8_t* data, size_t size) {
        if (buffer.size() + size > kPieceSize * 4) Flush();
        if (size >= kPieceSize * 4) {
            failed = failed || !file.Write(data, size);
        } else {
            buffer.insert(buffer.end(), data, data + size);
        }
        return !failed;
    }
    void WriteAt(uint64_t offset, const uint8_t* data, size_t size) {
        Flush();
        failed = failed || !file.WriteAt(offset, data, size);
    }
    void Flush() {
        if (!buffer.empty()) failed = failed || !file.Write(buffer.data(), buffer.size());
        buffer.clear();
    }
    bool Failed() const { return failed; }
};

}  // namespace

std::optional<std::vector<uint8_t>> BuildArchive(std::span<const ArchiveInput> inputs) {
    MemoryOut out;
    if (WriteEntries(MemoryInputs{inputs}, out).stop != WriteStop::kNone) return std::nullopt;
    return std::move(out.bytes);
}

std::optional<uint64_t> WriteArchiveFile(std::span<const ArchiveFileInput> inputs,
                                         const std::string& target, std::string& error,
                                         const std::function<bool()>& stopped) {
    std::optional<OutputFile> file = OutputFile::CreateReplacement(target, false, error);
    if (!file) return std::nullopt;
    std::vector<uint8_t> piece;
    BufferedOut out{*file, {}, false};
    const WriteOutcome outcome = WriteEntries(FileInputs{inputs, piece, stopped}, out);
    out.Flush();
    const std::string path =
        outcome.entry < inputs.size() ? inputs[outcome.entry].path : std::string();
    switch (outcome.stop) {
        case WriteStop::kNone:
            // Commit names a flush or rename that failed.
            if (!file->Commit(error)) return std::nullopt;
            return outcome.size;
        case WriteStop::kWrite:
            // A file whose write failed is never committed; this names the failure.
            file->Commit(error);
            return std::nullopt;
        case WriteStop::kName:
            error = "cannot store the name " + inputs[outcome.entry].name;
            return std::nullopt;
        case WriteStop::kTooLarge:
            error = "the files do not fit one data file (4 GiB at most)";
            return std::nullopt;
        case WriteStop::kRead:
            error = "cannot read " + path;
            return std::nullopt;
        case WriteStop::kChanged:
            error = path + " changed while it was packed; build again";
            return std::nullopt;
        case WriteStop::kStopped:
            error = "stopped; " + target + " is as it was";
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace kel
