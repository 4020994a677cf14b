// kelpack: builds, lists, reads, extracts and checks the engine's data files.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <kel_build_info.h>
#include "archive/archive.h"
#include "check/check.h"
#include "platform/system.h"

namespace fs = std::filesystem;
using kel::Archive;
using kel::ArchiveEntry;

namespace {

constexpr const char* kUsage =
    "usage: kelpack build FOLDER -o FILE [--pack auto|all|none] | check FOLDER|FILE | list FILE | "
    "cat FILE NAME | extract FILE -o FOLDER | verify FILE | bundle FILE -o EXECUTABLE "
    "[--player PATH] | --help | --version | --licence";

constexpr const char* kHelp =
    "usage: kelpack build FOLDER -o FILE [--pack auto|all|none]\n"
    "       kelpack check FOLDER|FILE\n"
    "       kelpack list FILE\n"
    "       kelpack cat FILE NAME\n"
    "       kelpack extract FILE -o FOLDER\n"
    "       kelpack verify FILE\n"
    "       kelpack bundle FILE -o EXECUTABLE [--player PATH]\n"
    "       kelpack --help | --version | --licence\n"
    "\n"
    "Builds the data file of a presentation from a folder (leaving out dot-files, backups\n"
    "ending in ~, #autosaves# and Thumbs.db), checks a folder or data file the way the\n"
    "player reads it, lists, reads, extracts and verifies data files, and makes a single\n"
    "executable of player and data file.\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "kelpack: %s\n", message.c_str());
    return 1;
}

std::string EntryName(const ArchiveEntry& entry) {
    const auto end = std::find(entry.name.begin(), entry.name.end(), '\0');
    return std::string(entry.name.begin(), end);
}

bool HasTerminator(const ArchiveEntry& entry) {
    return std::find(entry.name.begin(), entry.name.end(), '\0') != entry.name.end();
}

std::optional<std::vector<uint8_t>> ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Writes beside the target and renames, so a failed write never leaves a broken file.
bool WriteFileAtomically(const std::string& target, const std::vector<uint8_t>& bytes,
                         std::string& error) {
    std::optional<kel::OutputFile> out = kel::OutputFile::CreateReplacement(target, false, error);
    return out && out->Write(bytes.data(), bytes.size()) && out->Commit(error);
}

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
}

// Whether the file is a data file as kelpack writes them: an old output, not an input.
bool IsDataFile(const fs::path& path) {
    Archive archive;
    if (!kel::OpenArchive(archive, path.string())) return false;
    if (archive.entryCount < 0 ||
        uint64_t(archive.entryCount) * kel::kArchiveEntrySize != archive.directorySize) {
        return false;
    }
    return std::all_of(archive.directory.begin(), archive.directory.end(),
                       [&](const ArchiveEntry& e) { return kel::EntryInFile(archive, e); });
}

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

int Build(const std::string& folder, const std::string& output, kel::Packing packing) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return Fail("not a folder: " + folder);
    // Sorted by stored name, so the same folder always gives the same bytes.
    std::map<std::string, fs::path> files;
    const bool outputExists = fs::exists(output, ec);
    std::vector<std::string> leftOut;
    fs::recursive_directory_iterator it(folder, ec);
    if (ec) return Fail("cannot read folder " + folder + ": " + ec.message());
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string relative = it->path().lexically_relative(folder).generic_string();
        if (kel::LeftOutOfDataFile(it->path().filename().string())) {
            std::error_code ignored;
            const bool isFolder = it->is_directory(ignored);
            if (isFolder) it.disable_recursion_pending();
            leftOut.push_back(isFolder ? relative + "/" : relative);
            continue;
        }
        if (!it->is_regular_file(ec)) continue;
        // The output, under any name: an old data file is not part of the new one, and
        // anything else would be overwritten by the archive of itself.
        if (outputExists && SameFile(it->path(), output)) {
            if (IsDataFile(it->path())) continue;
            return Fail("the output " + output + " is the input " + relative +
                        "; write the data file outside " + folder);
        }
        const std::string name = LowerAscii(relative);
        if (name.size() > kel::kMaxLookupName) {
            return Fail("name longer than " + std::to_string(kel::kMaxLookupName) +
                        " characters, the engine could never find it: " + relative);
        }
        const auto [at, added] = files.emplace(name, it->path());
        if (!added) {
            return Fail("names differ only in case: " +
                        at->second.lexically_relative(folder).generic_string() + " and " +
                        relative);
        }
    }
    if (ec) return Fail("cannot read folder " + folder + ": " + ec.message());

    std::vector<kel::ArchiveInput> inputs;
    for (const auto& [name, path] : files) {
        std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(path);
        if (!bytes) return Fail("cannot read " + path.string());
        inputs.push_back({name, std::move(*bytes), packing});
    }
    const std::optional<std::vector<uint8_t>> image = kel::BuildArchive(inputs);
    if (!image) return Fail("the files do not fit one data file (4 GiB at most)");
    std::string error;
    if (!WriteFileAtomically(output, *image, error)) return Fail(error);
    if (!leftOut.empty()) {
        std::sort(leftOut.begin(), leftOut.end());
        std::string names;
        for (size_t i = 0; i < leftOut.size() && i < 5; ++i) names += (i ? ", " : "") + leftOut[i];
        if (leftOut.size() > 5) names += ", ...";
        std::fprintf(stderr, "kelpack: left out %zu %s authors do not ship: %s\n", leftOut.size(),
                     leftOut.size() == 1 ? "name" : "names", names.c_str());
    }
    if (!files.count("config.txt")) {
        std::fprintf(stderr,
                     "kelpack: warning: %s has no config.txt; the presentation sets up nothing "
                     "and shows nothing\n",
                     folder.c_str());
    }
    if (!files.count("kel.txt")) {
        std::fprintf(stderr, "kelpack: warning: %s has no kel.txt, the first document\n",
                     folder.c_str());
    }
    return 0;
}

// A FIFO or a device would block a read or never end; only regular files are data files.
bool RegularFileOrFail(const std::string& file, int& status) {
    std::error_code ec;
    const fs::file_status info = fs::status(file, ec);
    if (!fs::exists(info)) {
        status = Fail("no such file: " + file);
        return false;
    }
    if (!fs::is_regular_file(info)) {
        status = Fail("not a regular file: " + file);
        return false;
    }
    return true;
}

bool OpenOrFail(Archive& archive, const std::string& file, int& status) {
    if (!RegularFileOrFail(file, status)) return false;
    // A bundle's own archive is read in place of the whole file.
    if (!kel::OpenDataFile(archive, file)) {
        status = Fail("not a data file or truncated: " + file);
        return false;
    }
    status = 0;
    return true;
}

// One line naming the first entry whose bytes the file does not hold, if any.
std::optional<std::string> FindEntryOutsideFile(const Archive& archive) {
    for (const ArchiveEntry& entry : archive.directory) {
        if (!kel::EntryInFile(archive, entry)) {
            return "truncated: entry " + EntryName(entry) + " lies outside " + archive.fileName;
        }
    }
    return std::nullopt;
}

int List(const std::string& file) {
    Archive archive;
    int status;
    if (!OpenOrFail(archive, file, status)) return status;
    if (const std::optional<std::string> bad = FindEntryOutsideFile(archive)) return Fail(*bad);
    size_t width = 0;
    for (const ArchiveEntry& entry : archive.directory) {
        width = std::max(width, EntryName(entry).size());
    }
    for (const ArchiveEntry& entry : archive.directory) {
        const bool packed = entry.unpackedSize != 0;
        std::printf("%-*s %10u %10u %s\n", int(width), EntryName(entry).c_str(), entry.storedSize,
                    packed ? entry.unpackedSize : entry.storedSize, packed ? "packed" : "plain");
    }
    return 0;
}

int Cat(const std::string& file, const std::string& name) {
    Archive archive;
    int status;
    if (!OpenOrFail(archive, file, status)) return status;
    size_t size = 0;
    const std::unique_ptr<uint8_t[]> data = kel::LoadEntry(archive, name, size, 0);
    if (!data) return Fail("no entry " + name + " that loads in " + file);
    if (!kel::WriteStandardOutput(data.get(), size)) return Fail("cannot write standard output");
    return 0;
}

// Why a stored name cannot become a path inside the target folder, or none.
std::optional<std::string> UnsafeName(const ArchiveEntry& entry) {
    if (!HasTerminator(entry)) return "an entry name has no end";
    const std::string name = EntryName(entry);
    if (name.empty()) return "an entry has an empty name";
    size_t start = 0;
    for (;;) {
        const size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") {
            return "entry name leaves its folder: " + name;
        }
        if (slash == std::string::npos) return std::nullopt;
        start = slash + 1;
    }
}

int Extract(const std::string& file, const std::string& target) {
    Archive archive;
    int status;
    if (!OpenOrFail(archive, file, status)) return status;
    for (const ArchiveEntry& entry : archive.directory) {
        if (const std::optional<std::string> why = UnsafeName(entry)) return Fail(*why);
    }
    std::error_code ec;
    // Writing an entry over the data file being read would destroy it halfway through.
    if (fs::exists(file, ec)) {
        for (const ArchiveEntry& entry : archive.directory) {
            const fs::path path = fs::path(target) / EntryName(entry);
            if (SameFile(path, file)) {
                return Fail("extracting " + EntryName(entry) + " would write over the data file " +
                            file + " itself");
            }
        }
    }
    fs::create_directories(target, ec);
    if (ec || !fs::is_directory(target)) return Fail("cannot create folder " + target);
    const fs::path root(target);
    std::set<std::string> done;
    for (const ArchiveEntry& entry : archive.directory) {
        const std::string name = EntryName(entry);
        // Later entries of the same name are ones the engine never sees.
        if (!done.insert(name).second) continue;
        size_t size = 0;
        const std::unique_ptr<uint8_t[]> data = kel::LoadEntryData(archive, entry, size, 0);
        if (!data) return Fail("entry " + name + " does not load");
        // Every folder on the way must be a real folder of ours, never a link out.
        fs::path path = root;
        const fs::path relative(name);
        for (auto part = relative.begin(); part != relative.end(); ++part) {
            if (std::next(part) == relative.end()) break;
            path /= *part;
            const fs::file_status st = fs::symlink_status(path, ec);
            if (fs::is_symlink(st)) return Fail("refusing to follow a link: " + path.string());
            if (!fs::exists(st) && !fs::create_directory(path, ec)) {
                return Fail("cannot create folder " + path.string());
            }
            if (!fs::is_directory(fs::symlink_status(path, ec))) {
                return Fail("not a folder: " + path.string());
            }
        }
        path = root / relative;
        std::string error;
        std::optional<kel::OutputFile> out = kel::OutputFile::CreateFresh(path.string(), error);
        if (!out) return Fail(error);
        if (!out->Write(data.get(), size) || !out->Commit(error)) {
            return Fail("cannot write " + path.string());
        }
    }
    return 0;
}

int Verify(const std::string& file) {
    Archive archive;
    int status;
    if (!OpenOrFail(archive, file, status)) return status;
    if (const std::optional<std::string> cut = FindEntryOutsideFile(archive)) return Fail(*cut);
    int bad = 0;
    if (archive.entryCount > 0 && uint64_t(archive.entryCount) > archive.directory.size()) {
        std::fprintf(stderr,
                     "kelpack: the header counts %d entries but the directory holds only %zu\n",
                     archive.entryCount, archive.directory.size());
        ++bad;
    }
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < archive.directory.size(); ++i) {
        const ArchiveEntry& entry = archive.directory[i];
        const std::string name = EntryName(entry);
        std::string problem;
        size_t size = 0;
        const auto [first, added] = seen.emplace(name, i);
        if (!HasTerminator(entry)) {
            problem = "name has no end";
        } else if (kel::LookupName(name) != name) {
            problem = "name can never be looked up";
        } else if (!added) {
            problem = "same name as entry " + std::to_string(first->second) +
                      ", so it can never be reached";
        } else if (const std::optional<std::string> unsafe = UnsafeName(entry)) {
            problem = "extract would refuse it: " + *unsafe;
        } else if (!kel::LoadEntryData(archive, entry, size, 0)) {
            problem = "does not load";
        }
        if (!problem.empty()) {
            std::fprintf(stderr, "kelpack: entry %zu (%s): %s\n", i, name.c_str(), problem.c_str());
            ++bad;
        }
    }
    return bad == 0 ? 0 : 1;
}

// Reads every entry as the player would and names each mistake at its place.
int Check(const std::string& target) {
    std::error_code ec;
    std::unique_ptr<kel::EntrySource> source;
    std::vector<std::string> names;
    if (fs::is_directory(target, ec)) {
        source = kel::OpenFolderSource(target);
        names = kel::FolderEntryNames(target);
    } else {
        Archive archive;
        int status;
        if (!OpenOrFail(archive, target, status)) return status;
        names = kel::ArchiveEntryNames(archive);
        source = std::make_unique<kel::ArchiveSource>(std::move(archive));
    }
    if (!source) return Fail("cannot read folder " + target);
    const kel::CheckReport report = kel::CheckPresentation(*source, names);
    std::string out;
    for (const kel::Finding& finding : report.findings) out += kel::FormatFinding(finding) + "\n";
    out += kel::SummaryLine(report) + "\n";
    std::fputs(out.c_str(), stdout);
    return report.errors == 0 ? 0 : 1;
}

// The player kelpack was built or installed with: `kel` in the same bin folder, or the
// build tree's src/app/kel beside tools/kelpack.
std::optional<std::string> DefaultPlayer() {
    std::error_code ec;
    const fs::path self = fs::canonical(kel::OwnExecutablePath(), ec);
    if (ec) return std::nullopt;
    const fs::path folder = self.parent_path();
    const std::string kel = kel::ProgramFileName("kel");
    for (const fs::path& candidate : {folder / kel, folder / ".." / ".." / "src" / "app" / kel}) {
        if (fs::is_regular_file(candidate, ec)) return candidate.lexically_normal().string();
    }
    return std::nullopt;
}

// Copies count bytes at offset of `from` to `out`.
bool CopyRange(std::ifstream& from, kel::OutputFile& out, uint64_t offset, uint64_t count) {
    std::vector<uint8_t> chunk(1 << 20);
    from.clear();
    if (!from.seekg(std::streamoff(offset))) return false;
    while (count > 0) {
        const size_t want = size_t(std::min<uint64_t>(count, chunk.size()));
        from.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(want));
        if (from.gcount() != std::streamsize(want) || !out.Write(chunk.data(), want)) return false;
        count -= want;
    }
    return true;
}

// Players are ELF programs for Linux and PE programs for Windows.
bool LooksExecutable(std::ifstream& in) {
    constexpr uint8_t kElfMagic[4] = {0x7f, 'E', 'L', 'F'};
    constexpr uint8_t kPeMagic[2] = {'M', 'Z'};
    uint8_t magic[4] = {};
    in.read(reinterpret_cast<char*>(magic), sizeof magic);
    if (in.gcount() != sizeof magic) return false;
    return std::memcmp(magic, kElfMagic, sizeof kElfMagic) == 0 ||
           std::memcmp(magic, kPeMagic, sizeof kPeMagic) == 0;
}

int Bundle(const std::string& file, const std::string& output, std::string player) {
    Archive archive;
    int status;
    if (!OpenOrFail(archive, file, status)) return status;
    if (const std::optional<std::string> cut = FindEntryOutsideFile(archive)) return Fail(*cut);
    if (player.empty()) {
        const std::optional<std::string> found = DefaultPlayer();
        if (!found) return Fail("cannot find the player kel beside kelpack; name it with --player");
        player = *found;
    }
    std::error_code ec;
    if (!fs::is_regular_file(player, ec)) return Fail("no such player: " + player);
    std::ifstream playerIn(player, std::ios::binary);
    if (!playerIn) return Fail("cannot read " + player + ": " + std::strerror(errno));
    std::ifstream archiveIn(file, std::ios::binary);
    if (!archiveIn) return Fail("cannot read " + file + ": " + std::strerror(errno));
    const uintmax_t playerFileSize = fs::file_size(player, ec);
    const uintmax_t archiveFileSize = ec ? 0 : fs::file_size(file, ec);
    if (ec) return Fail("cannot read " + player + " or " + file);
    if (!LooksExecutable(playerIn)) return Fail("not an executable: " + player);
    // A bundle given as the player contributes its executable part only.
    const std::optional<kel::ArchiveSpan> inPlayer = kel::FindAppendedArchive(player);
    // Writing over a plain player would leave every later start of it playing this file.
    if (!inPlayer && fs::equivalent(player, output, ec)) {
        return Fail("the output would replace the player " + player);
    }
    const uint64_t playerSize = inPlayer ? inPlayer->offset : uint64_t(playerFileSize);
    // The archive proper: the whole data file, or the part a bundle carries.
    const uint64_t archiveSize = std::min(archive.length, uint64_t(archiveFileSize) - archive.base);

    std::string error;
    std::optional<kel::OutputFile> out = kel::OutputFile::CreateReplacement(output, true, error);
    if (!out) return Fail(error);
    const std::array<uint8_t, kel::kBundleTrailerSize> trailer =
        kel::MakeBundleTrailer({playerSize, archiveSize});
    if (!CopyRange(playerIn, *out, 0, playerSize) ||
        !CopyRange(archiveIn, *out, archive.base, archiveSize) ||
        !out->Write(trailer.data(), trailer.size())) {
        return Fail("cannot write " + output);
    }
    if (!out->Commit(error)) return Fail(error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Fail(kUsage);
    const std::string& command = args[0];
    if (args.size() == 1 && (command == "--help" || command == "-h")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (args.size() == 1 && command == "--version") {
        kel::PrintVersion("kelpack");
        return 0;
    }
    if (args.size() == 1 && (command == "--licence" || command == "--license")) {
        kel::PrintNotices();
        return 0;
    }
    if (command == "build") {
        std::string folder, output;
        kel::Packing packing = kel::Packing::kAuto;
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "-o" && i + 1 < args.size()) {
                output = args[++i];
            } else if (args[i] == "--pack" && i + 1 < args.size()) {
                const std::string& mode = args[++i];
                if (mode == "auto") {
                    packing = kel::Packing::kAuto;
                } else if (mode == "all") {
                    packing = kel::Packing::kPacked;
                } else if (mode == "none") {
                    packing = kel::Packing::kPlain;
                } else {
                    return Fail("--pack takes auto, all or none, not " + mode);
                }
            } else if (folder.empty() && !args[i].starts_with("-")) {
                folder = args[i];
            } else {
                return Fail(kUsage);
            }
        }
        if (folder.empty() || output.empty()) return Fail(kUsage);
        return Build(folder, output, packing);
    }
    if (command == "check" && args.size() == 2) return Check(args[1]);
    if (command == "list" && args.size() == 2) return List(args[1]);
    if (command == "cat" && args.size() == 3) return Cat(args[1], args[2]);
    if (command == "extract" && args.size() == 4 && args[2] == "-o") {
        return Extract(args[1], args[3]);
    }
    if (command == "verify" && args.size() == 2) return Verify(args[1]);
    if (command == "bundle") {
        std::string file, output, player;
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "-o" && i + 1 < args.size()) {
                output = args[++i];
            } else if (args[i] == "--player" && i + 1 < args.size()) {
                player = args[++i];
            } else if (file.empty() && !args[i].starts_with("-")) {
                file = args[i];
            } else {
                return Fail(kUsage);
            }
        }
        if (file.empty() || output.empty()) return Fail(kUsage);
        return Bundle(file, output, player);
    }
    return Fail(kUsage);
}
