// kelpack: builds, lists, reads, extracts and checks the engine's data files.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <kel_build_info.h>
#include "archive/archive.h"
#include "archive/names.h"
#include "check/check.h"
#include "gfx/encoding.h"
#include "platform/system.h"
#include "web_page.h"

namespace fs = std::filesystem;
using kel::Archive;
using kel::ArchiveEntry;

namespace {

constexpr const char* kUsage =
    "usage: kelpack build FOLDER -o FILE [--pack auto|all|none] | check FOLDER|FILE | list FILE | "
    "cat FILE NAME | extract FILE -o FOLDER | verify FILE | bundle FILE -o EXECUTABLE "
    "[--player PATH] | web FILE (-o PAGE.html | --site FOLDER) --player FOLDER | --help | "
    "--version | --licence";

constexpr const char* kHelp =
    "usage: kelpack build FOLDER -o FILE [--pack auto|all|none]\n"
    "       kelpack check FOLDER|FILE\n"
    "       kelpack list FILE\n"
    "       kelpack cat FILE NAME\n"
    "       kelpack extract FILE -o FOLDER\n"
    "       kelpack verify FILE\n"
    "       kelpack bundle FILE -o EXECUTABLE [--player PATH]\n"
    "       kelpack web FILE -o PAGE.html --player FOLDER\n"
    "       kelpack web FILE --site FOLDER --player FOLDER\n"
    "       kelpack --help | --version | --licence\n"
    "\n"
    "Builds the data file of a presentation from a folder (leaving out dot-files, backups\n"
    "ending in ~, #autosaves# and Thumbs.db), checks a folder or data file the way the\n"
    "player reads it, lists, reads, extracts and verifies data files, and makes a single\n"
    "executable of player and data file, or a web page of the web player (the folder\n"
    "holding kel-web.js and kel-web.wasm) and data file: one page that plays from the\n"
    "disk or any web host, or a folder of index.html, the player and kel.dat.\n";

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

// Writes beside the target and renames, so a failed write never leaves a broken file.
bool WriteFileAtomically(const std::string& target, const std::vector<uint8_t>& bytes,
                         std::string& error) {
    std::optional<kel::OutputFile> out = kel::OutputFile::CreateReplacement(target, false, error);
    if (!out) return false;
    out->Write(bytes.data(), bytes.size());
    return out->Commit(error);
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
    if (!kel::OpenArchive(archive, kel::Utf8FromPath(path))) return false;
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

// Whether `path`, made absolute and free of links, lies inside `folder` (made so too).
bool Inside(const fs::path& path, const fs::path& folder) {
    const auto [end, at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end() && at != path.end();
}

// What a name that is not a regular file is, for the list of names left out.
std::string NotAFile(const fs::file_status& st) {
    switch (st.type()) {
        case fs::file_type::directory:
            return "a folder";
        case fs::file_type::fifo:
            return "a FIFO";
        case fs::file_type::socket:
            return "a socket";
        case fs::file_type::block:
        case fs::file_type::character:
            return "a device";
        default:
            return "not a regular file";
    }
}

// Where a stored name stops being UTF-8 (a byte offset), or none. Names are UTF-8 on
// every system; anything else would land on disk under another name, or none.
std::optional<size_t> NameNotUtf8(std::string_view name) {
    const size_t at = kel::FirstInvalidUtf8(name.data(), name.size());
    if (at == name.size()) return std::nullopt;
    return at;
}

// The signal that asked a build to stop, 0 while none did.
std::atomic<int> stopSignal{0};

#ifdef SIGHUP
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
#else
constexpr int kStopSignals[] = {SIGINT, SIGTERM};
#endif

// The build stops at its next piece and takes its temporary away; a second signal ends
// the process at once.
void StopBuild(int signal) {
    stopSignal.store(signal);
    std::signal(signal, SIG_DFL);
}

const char* SignalName(int signal) {
    if (signal == SIGINT) return "SIGINT";
    return signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

int Build(const std::string& folder, const std::string& output, kel::Packing packing) {
    std::error_code ec;
    const fs::path root = kel::PathFromUtf8(folder);
    const fs::path outputPath = kel::PathFromUtf8(output);
    if (!fs::is_directory(root, ec)) return Fail("not a folder: " + folder);
    const fs::path realFolder = fs::canonical(root, ec);
    if (ec) return Fail("cannot read folder " + folder + ": " + ec.message());
    // Sorted by stored name, so the same folder always gives the same bytes.
    std::map<std::string, fs::path> files;
    const bool outputExists = fs::exists(outputPath, ec);
    std::vector<std::string> leftOut;
    std::vector<std::string> notFiles;  // "name (what it is)"
    fs::recursive_directory_iterator it(root, ec);
    if (ec) return Fail("cannot read folder " + folder + ": " + ec.message());
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string relative = kel::GenericUtf8FromPath(it->path().lexically_relative(root));
        std::error_code ignored;
        if (kel::LeftOutOfDataFile(kel::Utf8FromPath(it->path().filename()))) {
            const bool isFolder = it->is_directory(ignored);
            if (isFolder) it.disable_recursion_pending();
            leftOut.push_back(isFolder ? relative + "/" : relative);
            continue;
        }
        const fs::file_status own = it->symlink_status(ignored);
        // The system's own word on links: it knows Windows' reparse points too.
        const bool link = kel::PathKindOf(kel::Utf8FromPath(it->path())) == kel::PathKind::kLink;
        if (!link && fs::is_directory(own)) continue;
        if (link) {
            it.disable_recursion_pending();
            // A link is packed as the file it names only when that stays inside the folder.
            const fs::path leadsTo = fs::canonical(it->path(), ignored);
            if (ignored) {
                notFiles.push_back(kel::PrintableName(relative) + " (a broken link)");
                continue;
            }
            if (!Inside(leadsTo, realFolder)) {
                return Fail("refusing the link " + kel::PrintableName(relative) +
                            ", which leads out of " + folder + " to " + kel::Utf8FromPath(leadsTo));
            }
            const fs::file_status st = fs::status(leadsTo, ignored);
            if (!fs::is_regular_file(st)) {
                notFiles.push_back(kel::PrintableName(relative) + " (a link to " + NotAFile(st) +
                                   ")");
                continue;
            }
        } else if (!fs::is_regular_file(own)) {
            notFiles.push_back(kel::PrintableName(relative) + " (" + NotAFile(own) + ")");
            continue;
        }
        // The output, under any name: an old data file is not part of the new one, and
        // anything else would be overwritten by the archive of itself.
        if (outputExists && SameFile(it->path(), outputPath)) {
            if (IsDataFile(it->path())) continue;
            return Fail("the output " + output + " is the input " + relative +
                        "; write the data file outside " + folder);
        }
        // Names extract would refuse are refused here, so a data file extracts anywhere.
        if (const std::optional<std::string> why = kel::UnsafeEntryName(relative)) {
            return Fail("cannot store " + kel::PrintableName(relative) + ": " + *why);
        }
        const std::string name = LowerAscii(relative);
        // A name the system holds in a form UTF-8 cannot carry (half a surrogate pair on
        // Windows, bytes that are no UTF-8 elsewhere) would be stored as another name.
        if (const std::optional<size_t> at = NameNotUtf8(name);
            at || kel::PathFromUtf8(kel::Utf8FromPath(it->path())) != it->path()) {
            return Fail("file name is not valid Unicode" +
                        (at ? " at byte " + std::to_string(*at) : std::string()) + ": " +
                        kel::PrintableName(relative));
        }
        if (name.size() > kel::kMaxLookupName) {
            return Fail("name longer than " + std::to_string(kel::kMaxLookupName) +
                        " characters, the engine could never find it: " + relative);
        }
        const auto [at, added] = files.emplace(name, it->path());
        if (!added) {
            return Fail("names differ only in case: " +
                        kel::GenericUtf8FromPath(at->second.lexically_relative(root)) + " and " +
                        relative);
        }
    }
    if (ec) return Fail("cannot read folder " + folder + ": " + ec.message());
    kel::EntryNameSet names;
    for (const auto& [name, path] : files) {
        if (const std::optional<kel::NameClash> clash = names.Add(name, 0)) {
            return Fail("names a folder would take for one: " + kel::PrintableName(clash->name) +
                        " and " + kel::PrintableName(name));
        }
    }

    std::vector<kel::ArchiveFileInput> inputs;
    for (const auto& [name, path] : files)
        inputs.push_back({name, kel::Utf8FromPath(path), packing});
    std::string error;
    for (const int signal : kStopSignals) std::signal(signal, StopBuild);
    const std::optional<uint64_t> bytesWritten =
        kel::WriteArchiveFile(inputs, output, error, [] { return stopSignal.load() != 0; });
    for (const int signal : kStopSignals) std::signal(signal, SIG_DFL);
    if (const int signal = stopSignal.load()) {
        // The temporary is gone; the signal ends the process as it would have.
        if (!bytesWritten) {
            Fail(std::string("stopped by ") + SignalName(signal) + "; " + output + " is as it was");
        }
        std::raise(signal);
    }
    if (!bytesWritten) return Fail(error);
    if (!leftOut.empty()) {
        std::sort(leftOut.begin(), leftOut.end());
        std::string names;
        for (size_t i = 0; i < leftOut.size() && i < 5; ++i) names += (i ? ", " : "") + leftOut[i];
        if (leftOut.size() > 5) names += ", ...";
        std::fprintf(stderr, "kelpack: left out %zu %s authors do not ship: %s\n", leftOut.size(),
                     leftOut.size() == 1 ? "name" : "names", names.c_str());
    }
    if (!notFiles.empty()) {
        std::sort(notFiles.begin(), notFiles.end());
        std::string names;
        for (size_t i = 0; i < notFiles.size(); ++i) names += (i ? ", " : "") + notFiles[i];
        std::fprintf(stderr, "kelpack: left out %zu %s that %s not regular files: %s\n",
                     notFiles.size(), notFiles.size() == 1 ? "name" : "names",
                     notFiles.size() == 1 ? "is" : "are", names.c_str());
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
    if (kel::StandardErrorIsTerminal()) {
        // What the build did, read back from what it wrote.
        Archive written;
        uint64_t plain = 0;
        size_t packed = 0;
        if (kel::OpenDataFile(written, output)) {
            for (const ArchiveEntry& entry : written.directory) {
                if (entry.unpackedSize == 0) continue;
                ++packed;
                plain += entry.unpackedSize - std::min(entry.unpackedSize, entry.storedSize);
            }
        }
        std::fprintf(stderr,
                     "kelpack: %s: %zu %s, %llu bytes written; %zu packed, saving %llu bytes\n",
                     output.c_str(), inputs.size(), inputs.size() == 1 ? "entry" : "entries",
                     static_cast<unsigned long long>(*bytesWritten), packed,
                     static_cast<unsigned long long>(plain));
    }
    return 0;
}

// A FIFO or a device would block a read or never end; only regular files are data files.
bool RegularFileOrFail(const std::string& file, int& status) {
    std::error_code ec;
    const fs::file_status info = fs::status(kel::PathFromUtf8(file), ec);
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

// OpenOrFail for a command that reads every entry: each must lie inside the file.
bool OpenWholeOrFail(Archive& archive, const std::string& file, int& status) {
    if (!OpenOrFail(archive, file, status)) return false;
    if (const std::optional<std::string> cut = FindEntryOutsideFile(archive)) {
        status = Fail(*cut);
        return false;
    }
    return true;
}

int List(const std::string& file) {
    Archive archive;
    int status;
    if (!OpenWholeOrFail(archive, file, status)) return status;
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
    if (const std::optional<size_t> at = NameNotUtf8(name)) {
        return "entry name is not UTF-8 at byte " + std::to_string(*at) + ": " +
               kel::PrintableName(name);
    }
    if (const std::optional<std::string> why = kel::UnsafeEntryName(name)) {
        return *why + ": " + kel::PrintableName(name);
    }
    return std::nullopt;
}

// "is a file and also a folder of entry 3 (pics/a.png)"
std::string ClashText(const kel::NameClash& clash) {
    return clash.how + " entry " + std::to_string(clash.index) + " (" +
           kel::PrintableName(clash.name) + ")";
}

// The first reason the archive's names cannot all be extracted, or none: a name that
// cannot be a file, or one a folder would merge with an earlier one. Later entries of
// the very same name are ones the engine never sees, and are not extracted.
std::optional<std::string> UnextractableNames(const Archive& archive) {
    std::set<std::string> done;
    kel::EntryNameSet names;
    for (size_t i = 0; i < archive.directory.size(); ++i) {
        const ArchiveEntry& entry = archive.directory[i];
        if (const std::optional<std::string> why = UnsafeName(entry)) return why;
        const std::string name = EntryName(entry);
        if (!done.insert(name).second) continue;
        if (const std::optional<kel::NameClash> clash = names.Add(name, i)) {
            return "entry " + std::to_string(i) + " (" + kel::PrintableName(name) + ") " +
                   ClashText(*clash);
        }
    }
    return std::nullopt;
}

// The entry's path under `root`, a backslash separating as '/' does.
fs::path EntryPath(const fs::path& root, const std::string& name) {
    fs::path path = root;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            path /= kel::PathFromUtf8(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return path;
}

// Why the entry cannot be written at `path` as the target folder stands now, or none:
// every folder on the way must be a real folder (never a link out), and what is already
// at the path a regular file that the entry replaces.
std::optional<std::string> PathProblem(const fs::path& root, const fs::path& path) {
    fs::path at = root;
    const fs::path relative = path.lexically_relative(root);
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        at /= *part;
        const kel::PathKind kind = kel::PathKindOf(kel::Utf8FromPath(at));
        if (kind == kel::PathKind::kMissing) return std::nullopt;
        if (kind == kel::PathKind::kLink)
            return "refusing to follow a link: " + kel::Utf8FromPath(at);
        const bool last = std::next(part) == relative.end();
        if (!last && kind != kel::PathKind::kFolder)
            return "not a folder: " + kel::Utf8FromPath(at);
        if (last && kind != kel::PathKind::kFile)
            return "not a regular file: " + kel::Utf8FromPath(at);
    }
    return std::nullopt;
}

int Extract(const std::string& file, const std::string& target) {
    Archive archive;
    int status;
    if (!OpenOrFail(archive, file, status)) return status;
    // Everything is checked before the first file is written, so a refusal changes nothing.
    if (const std::optional<std::string> why = UnextractableNames(archive)) return Fail(*why);
    std::error_code ec;
    const fs::path root = kel::PathFromUtf8(target);
    std::set<std::string> done;
    std::vector<std::pair<const ArchiveEntry*, fs::path>> work;
    for (const ArchiveEntry& entry : archive.directory) {
        const std::string name = EntryName(entry);
        if (!done.insert(name).second) continue;
        size_t size = 0;
        if (!kel::LoadEntryData(archive, entry, size, 0)) {
            return Fail("entry " + kel::PrintableName(name) + " does not load");
        }
        const fs::path path = EntryPath(root, name);
        // Writing an entry over the data file being read would destroy it halfway through.
        if (SameFile(path, kel::PathFromUtf8(file))) {
            return Fail("extracting " + kel::PrintableName(name) +
                        " would write over the data file " + file + " itself");
        }
        if (const std::optional<std::string> why = PathProblem(root, path)) return Fail(*why);
        work.emplace_back(&entry, path);
    }
    fs::create_directories(root, ec);
    if (ec || !fs::is_directory(root, ec)) return Fail("cannot create folder " + target);
    for (const auto& [entry, path] : work) {
        size_t size = 0;
        const std::unique_ptr<uint8_t[]> data = kel::LoadEntryData(archive, *entry, size, 0);
        if (!data) return Fail("entry " + kel::PrintableName(EntryName(*entry)) + " does not load");
        // Checked again as the folders are made: the target may have changed meanwhile.
        const fs::path relative = path.lexically_relative(root);
        fs::path folder = root;
        for (auto part = relative.begin(); std::next(part) != relative.end(); ++part) {
            folder /= *part;
            if (kel::PathKindOf(kel::Utf8FromPath(folder)) == kel::PathKind::kMissing &&
                !fs::create_directory(folder, ec)) {
                return Fail("cannot create folder " + kel::Utf8FromPath(folder));
            }
        }
        if (const std::optional<std::string> why = PathProblem(root, path)) return Fail(*why);
        std::string error;
        // Written beside its place and renamed over it: a link or another name of the
        // file already there is never written through.
        std::optional<kel::OutputFile> out =
            kel::OutputFile::CreateReplacement(kel::Utf8FromPath(path), false, error);
        if (!out) return Fail(error);
        out->Write(data.get(), size);
        if (!out->Commit(error)) return Fail(error);
    }
    return 0;
}

int Verify(const std::string& file) {
    Archive archive;
    int status;
    if (!OpenWholeOrFail(archive, file, status)) return status;
    int bad = 0;
    if (archive.entryCount < 0) {
        std::fprintf(stderr, "kelpack: the header counts %d entries, fewer than none\n",
                     archive.entryCount);
        ++bad;
    } else if (uint64_t(archive.entryCount) > archive.directory.size()) {
        std::fprintf(stderr,
                     "kelpack: the header counts %d entries but the directory holds only %zu\n",
                     archive.entryCount, archive.directory.size());
        ++bad;
    } else if (uint64_t(archive.entryCount) * kel::kArchiveEntrySize != archive.directorySize) {
        std::fprintf(stderr, "kelpack: the directory is %u bytes, not %d entries of %u\n",
                     archive.directorySize, archive.entryCount, kel::kArchiveEntrySize);
        ++bad;
    }
    std::map<std::string, size_t> seen;
    kel::EntryNameSet names;
    for (size_t i = 0; i < archive.directory.size(); ++i) {
        const ArchiveEntry& entry = archive.directory[i];
        const std::string name = EntryName(entry);
        std::string problem;
        size_t size = 0;
        const auto [first, added] = seen.emplace(name, i);
        if (!HasTerminator(entry)) {
            problem = "name has no end";
        } else if (const std::optional<std::string> unsafe = UnsafeName(entry)) {
            problem = "extract would refuse it: " + *unsafe;
        } else if (!added) {
            problem = "same name as entry " + std::to_string(first->second) +
                      ", so it can never be reached";
        } else if (const std::optional<kel::NameClash> clash = names.Add(name, i)) {
            problem = "extract would refuse it: it " + ClashText(*clash);
        } else if (kel::LookupName(name) != name) {
            problem = "name can never be looked up";
        } else if (!kel::LoadEntryData(archive, entry, size, 0)) {
            problem = "does not load";
        }
        if (!problem.empty()) {
            std::fprintf(stderr, "kelpack: entry %zu (%s): %s\n", i,
                         kel::PrintableName(name).c_str(), problem.c_str());
            ++bad;
        }
    }
    if (bad == 0 && kel::StandardErrorIsTerminal()) {
        std::fprintf(stderr, "kelpack: %zu %s, all intact\n", archive.directory.size(),
                     archive.directory.size() == 1 ? "entry" : "entries");
    }
    return bad == 0 ? 0 : 1;
}

// Reads every entry as the player would and names each mistake at its place.
int Check(const std::string& target) {
    std::error_code ec;
    std::unique_ptr<kel::EntrySource> source;
    std::vector<std::string> names;
    if (fs::is_directory(kel::PathFromUtf8(target), ec)) {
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
    const fs::path self = fs::canonical(kel::PathFromUtf8(kel::OwnExecutablePath()), ec);
    if (ec) return std::nullopt;
    const fs::path folder = self.parent_path();
    const std::string kel = kel::ProgramFileName("kel");
    for (const fs::path& candidate : {folder / kel, folder / ".." / ".." / "src" / "app" / kel}) {
        if (fs::is_regular_file(candidate, ec)) {
            return kel::Utf8FromPath(candidate.lexically_normal());
        }
    }
    return std::nullopt;
}

// Copies count bytes at offset of `from` to `out`; false when they cannot be read.
bool CopyRange(std::ifstream& from, kel::OutputFile& out, uint64_t offset, uint64_t count) {
    std::vector<uint8_t> chunk(1 << 20);
    from.clear();
    if (!from.seekg(std::streamoff(offset))) return false;
    while (count > 0) {
        const size_t want = size_t(std::min<uint64_t>(count, chunk.size()));
        from.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(want));
        if (from.gcount() != std::streamsize(want)) return false;
        // A write that fails is reported by the Commit.
        if (!out.Write(chunk.data(), want)) return true;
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
    if (!OpenWholeOrFail(archive, file, status)) return status;
    if (player.empty()) {
        const std::optional<std::string> found = DefaultPlayer();
        if (!found) return Fail("cannot find the player kel beside kelpack; name it with --player");
        player = *found;
    }
    std::error_code ec;
    const fs::path playerPath = kel::PathFromUtf8(player);
    const fs::path filePath = kel::PathFromUtf8(file);
    if (!fs::is_regular_file(playerPath, ec)) return Fail("no such player: " + player);
    std::ifstream playerIn(playerPath, std::ios::binary);
    if (!playerIn) return Fail("cannot read " + player + ": " + std::strerror(errno));
    std::ifstream archiveIn(filePath, std::ios::binary);
    if (!archiveIn) return Fail("cannot read " + file + ": " + std::strerror(errno));
    const uintmax_t playerFileSize = fs::file_size(playerPath, ec);
    const uintmax_t archiveFileSize = ec ? 0 : fs::file_size(filePath, ec);
    if (ec) return Fail("cannot read " + player + " or " + file);
    if (!LooksExecutable(playerIn)) return Fail("not an executable: " + player);
    // A bundle given as the player contributes its executable part only.
    const std::optional<kel::ArchiveSpan> inPlayer = kel::FindAppendedArchive(player);
    // Writing over a plain player would leave every later start of it playing this file.
    if (!inPlayer && fs::equivalent(playerPath, kel::PathFromUtf8(output), ec)) {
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
    if (!CopyRange(playerIn, *out, 0, playerSize)) return Fail("cannot read " + player);
    if (!CopyRange(archiveIn, *out, archive.base, archiveSize)) return Fail("cannot read " + file);
    out->Write(trailer.data(), trailer.size());
    if (!out->Commit(error)) return Fail(error);
    return 0;
}

// The archive proper of a data file or bundle, as bytes.
bool ReadArchiveBytes(const std::string& file, std::vector<uint8_t>& bytes, int& status) {
    Archive archive;
    if (!OpenWholeOrFail(archive, file, status)) return false;
    std::error_code ec;
    const fs::path path = kel::PathFromUtf8(file);
    const uintmax_t fileSize = fs::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    const uint64_t size = ec ? 0 : std::min(archive.length, uint64_t(fileSize) - archive.base);
    bytes.resize(size_t(size));
    if (ec || !in || !in.seekg(std::streamoff(archive.base)) ||
        !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size))) {
        status = Fail("cannot read " + file);
        return false;
    }
    return true;
}

// Why a page or a folder file cannot be written at `target`, or none: it replaces only a
// regular file, and never the data file it is made from.
std::optional<std::string> WebOutputProblem(const std::string& target, const std::string& file) {
    const kel::PathKind kind = kel::PathKindOf(target);
    if (kind == kel::PathKind::kMissing) return std::nullopt;
    if (kind == kel::PathKind::kLink)
        return "cannot write " + target + ": it is a link; name the file itself";
    if (kind != kel::PathKind::kFile)
        return "cannot write " + target + ": it is not a regular file";
    if (SameFile(kel::PathFromUtf8(target), kel::PathFromUtf8(file)))
        return "the output would replace the data file " + file;
    return std::nullopt;
}

int Web(const std::string& file, const std::string& page, const std::string& site,
        const std::string& playerFolder) {
    std::vector<uint8_t> data;
    int status = 0;
    if (!ReadArchiveBytes(file, data, status)) return status;
    std::string error;
    const std::optional<kelpack::WebPlayer> player = kelpack::ReadWebPlayer(playerFolder, error);
    if (!player) return Fail(error);
    if (!page.empty()) {
        if (const std::optional<std::string> why = WebOutputProblem(page, file)) return Fail(*why);
        const std::optional<std::string> html = kelpack::SingleFilePage(*player, data);
        if (!html) return Fail("cannot compress the page");
        const std::vector<uint8_t> bytes(html->begin(), html->end());
        if (!WriteFileAtomically(page, bytes, error)) return Fail(error);
        return 0;
    }
    const std::string index = kelpack::SitePage();
    const fs::path root = kel::PathFromUtf8(site);
    const std::vector<std::pair<fs::path, const std::vector<uint8_t>*>> files = {
        {root / kelpack::kWebScriptName, &player->script},
        {root / kelpack::kWebWasmName, &player->wasm},
        {root / "kel.dat", &data},
    };
    // Every name is checked first, so a refusal leaves the folder as it was.
    const kel::PathKind rootKind = kel::PathKindOf(site);
    if (rootKind == kel::PathKind::kLink) return Fail("refusing to follow a link: " + site);
    if (rootKind != kel::PathKind::kMissing && rootKind != kel::PathKind::kFolder) {
        return Fail("not a folder: " + site);
    }
    for (const fs::path& name :
         {root / "index.html", files[0].first, files[1].first, files[2].first}) {
        if (const std::optional<std::string> why =
                WebOutputProblem(kel::Utf8FromPath(name), file)) {
            return Fail(*why);
        }
    }
    std::error_code ec;
    fs::create_directories(root, ec);
    if (!fs::is_directory(root, ec)) return Fail("cannot create the folder " + site);
    // index.html last: a folder whose writing failed halfway has no page that starts.
    for (const auto& [name, bytes] : files) {
        if (!WriteFileAtomically(kel::Utf8FromPath(name), *bytes, error)) return Fail(error);
    }
    if (!WriteFileAtomically(kel::Utf8FromPath(root / "index.html"),
                             std::vector<uint8_t>(index.begin(), index.end()), error)) {
        return Fail(error);
    }
    return 0;
}

// Reads a command's arguments after its word: one name, and options each followed by its
// value; false for anything else (a second name, an unknown option, one without a value).
bool ReadArguments(const std::vector<std::string>& args, std::string& name,
                   std::initializer_list<std::pair<std::string_view, std::string*>> options) {
    for (size_t i = 1; i < args.size(); ++i) {
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&](const auto& o) { return o.first == args[i]; });
        if (option != options.end() && i + 1 < args.size()) {
            *option->second = args[++i];
        } else if (name.empty() && !args[i].starts_with("-")) {
            name = args[i];
        } else {
            return false;
        }
    }
    return true;
}

std::optional<kel::Packing> PackingNamed(const std::string& mode) {
    if (mode == "auto") return kel::Packing::kAuto;
    if (mode == "all") return kel::Packing::kPacked;
    if (mode == "none") return kel::Packing::kPlain;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    kel::UseUtf8Console();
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
        std::string folder, output, mode = "auto";
        if (!ReadArguments(args, folder, {{"-o", &output}, {"--pack", &mode}})) {
            return Fail(kUsage);
        }
        const std::optional<kel::Packing> packing = PackingNamed(mode);
        if (!packing) return Fail("--pack takes auto, all or none, not " + mode);
        if (folder.empty() || output.empty()) return Fail(kUsage);
        return Build(folder, output, *packing);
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
        if (!ReadArguments(args, file, {{"-o", &output}, {"--player", &player}})) {
            return Fail(kUsage);
        }
        if (file.empty() || output.empty()) return Fail(kUsage);
        return Bundle(file, output, player);
    }
    if (command == "web") {
        std::string file, page, site, player;
        if (!ReadArguments(args, file, {{"-o", &page}, {"--site", &site}, {"--player", &player}})) {
            return Fail(kUsage);
        }
        if (file.empty() || page.empty() == site.empty()) return Fail(kUsage);
        if (player.empty()) return Fail("name the web player's folder with --player");
        return Web(file, page, site, player);
    }
    return Fail(kUsage);
}
