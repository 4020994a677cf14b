/*
 * Answers the engine's system questions through the wide-character Win32 calls, turning UTF-8
 * paths into UTF-16 at each call. For output, CreateReplacement checks the target and creates a
 * temporary neighbour, Write and WriteAt fill it, and Commit flushes, closes and moves it over the
 * target; the destructor deletes it if Commit was not reached. The text of the first failed write
 * stays in the object for Commit to report. AttachParentConsole first settles where output goes,
 * then has UseUtf8Console switch that console's code page until the program exits.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/system.h"
#include "platform/windows_text.h"

namespace kel {

namespace {

// FILETIME counts 100 ns from 1601; the stamps count nanoseconds from 1970.
int64_t Nanoseconds(const FILETIME& t) {
    // The high half is widened before the shift, which would otherwise push it out of its 32 bits.
    const int64_t ticks = int64_t((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    constexpr int64_t kTicksTo1970 = 116444736000000000;
    // 10000000 ticks past the start of 1970 give 1000000000 ns, one second.
    return (ticks - kTicksTo1970) * 100;
}

// Reads the thread's last error, so it has to run before another system call replaces it.
std::string Reason(const std::string& what) {
    return "cannot write " + what + ": " + LastErrorText();
}

// The object keeps its handle as an integer; INVALID_HANDLE_VALUE is -1 in that form, the same
// value that marks a closed file.
HANDLE AsHandle(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(WideFromUtf8(utf8));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    return Utf8FromWide(path.native());
}

std::string GenericUtf8FromPath(const std::filesystem::path& path) {
    return Utf8FromWide(path.generic_wstring());
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return _wfopen(WideFromUtf8(path).c_str(), WideFromUtf8(mode).c_str());
}

std::string OwnExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0) return {};
        // A truncated path returns the full buffer size, so only a smaller count proves the path
        // is whole. Otherwise the buffer doubles: 260, 520, 1040 characters.
        if (n < path.size()) {
            path.resize(n);
            return Utf8FromWide(path);
        }
        path.resize(path.size() * 2);
    }
}

std::string ProgramFileName(std::string_view name) {
    return std::string(name) + ".exe";
}

void UseUtf8Console() {
    // The code page belongs to the console, which outlives the program: put it back.
    static UINT before = 0;
    // A second call must not take UTF-8 for the earlier page or register the restoring twice.
    if (before != 0) return;
    before = GetConsoleOutputCP();
    // 0 means there is no console; `before` then stays 0, so a call made after attaching one tries
    // again.
    if (before == 0 || before == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    std::atexit([] { SetConsoleOutputCP(before); });
}

void AttachParentConsole() {
    // A windowed program started without redirection has no usable standard handles, while a file,
    // pipe or console has a known type.
    const auto connected = [](DWORD which) {
        const HANDLE handle = GetStdHandle(which);
        return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
               GetFileType(handle) != FILE_TYPE_UNKNOWN;
    };
    // One connected stream is enough to leave both alone, so a redirection the user asked for is
    // kept.
    if (connected(STD_OUTPUT_HANDLE) || connected(STD_ERROR_HANDLE)) {
        UseUtf8Console();
        return;
    }
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    // The C runtime set up its streams before this console was attached, so they are reopened on
    // it by name.
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
    UseUtf8Console();
}

std::string DetailsPlace() {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console, so a file or pipe falls through to the next test.
    if (GetConsoleMode(handle, &mode)) return "details in the console window";
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        GetFileType(handle) != FILE_TYPE_UNKNOWN) {
        return "details on stderr";
    }
    return "details when started from a console (cmd)";
}

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// Windows' sound and display layers print nothing of their own.
LibraryNoiseGuard::LibraryNoiseGuard(bool quiet) {
    (void)quiet;
}

LibraryNoiseGuard::~LibraryNoiseGuard() = default;

bool WriteStandardOutput(const void* data, size_t size) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        DWORD put = 0;
        // WriteFile counts in 32 bits, so large data goes in pieces of at most 1 MiB: 2.5 MiB
        // takes pieces of 1, 1 and 0.5.
        const DWORD want = DWORD(std::min<size_t>(size, 1 << 20));
        if (!WriteFile(out, bytes, want, &put, nullptr) || put == 0) return false;
        bytes += put;
        size -= put;
    }
    return true;
}

std::optional<FileStatus> RegularFileStatus(const std::string& path) {
    // Access 0 asks for attributes only, and full sharing keeps this handle from blocking others
    // that read, write or delete the file. A folder does not open without backup semantics and
    // ends as nullopt.
    const HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(file, &info) &&
                    !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(file);
    if (!ok) return std::nullopt;
    // Used for both stamps, as FileStatus allows where no separate status change is taken.
    const int64_t modified = Nanoseconds(info.ftLastWriteTime);
    return FileStatus{(uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow, modified, modified,
                      (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

PathKind PathKindOf(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
    // Tested before the folder bit, because a junction carries both and has to count as a link.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::kLink;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kFolder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::kOther;
    return PathKind::kFile;
}

bool ToLocalTime(int64_t seconds, std::tm& local) {
    const auto t = static_cast<time_t>(seconds);
    // Microsoft's localtime_s takes the destination first and returns 0 on success.
    return localtime_s(&local, &t) == 0;
}

OutputFile::~OutputFile() {
    if (handle_ == -1) return;
    // The file was opened without sharing, so it has to be closed before it can be deleted.
    CloseHandle(AsHandle(handle_));
    DeleteFileW(WideFromUtf8(temporary_).c_str());
}

namespace {

// Why `target` may not be replaced, or none: only a regular file on a disk is, never a
// folder, a link (a reparse point), a device or a pipe.
std::optional<std::string> NotReplaceable(const std::string& target) {
    // The reparse flag opens a link itself instead of its target, and backup semantics let a
    // folder open, so both can be recognised and refused.
    const HANDLE file = CreateFileW(
        WideFromUtf8(target).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Usually the target does not exist yet, which is fine. Other trouble shows when the temporary
    // file is created or moved.
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = GetFileType(file) == FILE_TYPE_DISK;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    // The link test comes first so that a junction, also a folder, gets the message about links.
    if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return "cannot write " + target + ": it is a link; name the file itself";
    }
    if (!disk || !known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return "cannot write " + target + ": it is not a regular file";
    }
    return std::nullopt;
}

}  // namespace

std::optional<OutputFile> OutputFile::CreateReplacement(const std::string& target, bool executable,
                                                        std::string& error) {
    if (const std::optional<std::string> why = NotReplaceable(target)) {
        error = *why;
        return std::nullopt;
    }
    // Shared by all threads; together with the process id it keeps the temporary names of
    // concurrent writers apart.
    static std::atomic<uint32_t> counter{0};
    // Either separator ends the folder part: "saves/a.dat" splits into "saves/" and "a.dat", and
    // the temporary name starts "saves/.a.dat.tmp-".
    const size_t slash = target.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // CREATE_NEW never opens an existing file; a name taken by another writer is skipped.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = folder + "." + name + ".tmp-" +
                                 std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(counter++);
        // Never through a link planted under the name: the link itself counts as there.
        const HANDLE file =
            CreateFileW(WideFromUtf8(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            return OutputFile(reinterpret_cast<intptr_t>(file), target, temp, executable);
        }
        // Only a taken name is worth another try; a missing folder or denied access would fail the
        // same way each time.
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    error = Reason(target);
    return std::nullopt;
}

// Call it straight after the failing system call, while the last error is still that call's.
void OutputFile::WriteFailed() {
    failure_ = LastErrorText();
    failed_ = true;
}

bool OutputFile::Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0 && !failed_) {
        DWORD put = 0;
        const DWORD want = DWORD(std::min<size_t>(size, 1 << 20));
        if (!WriteFile(AsHandle(handle_), bytes, want, &put, nullptr) || put == 0) {
            WriteFailed();
            break;
        }
        bytes += put;
        size -= put;
    }
    return !failed_;
}

bool OutputFile::WriteAt(uint64_t offset, const void* data, size_t size) {
    // A write at an offset moves the file pointer; Write carries on from where it was.
    LARGE_INTEGER here{};
    // Moving by zero from the current position changes nothing and reports where the pointer is.
    if (failed_ || !SetFilePointerEx(AsHandle(handle_), LARGE_INTEGER{}, &here, FILE_CURRENT)) {
        if (!failed_) WriteFailed();
        return false;
    }
    LARGE_INTEGER at{};
    at.QuadPart = LONGLONG(offset);
    if (!SetFilePointerEx(AsHandle(handle_), at, nullptr, FILE_BEGIN)) {
        WriteFailed();
        return false;
    }
    // The result can be ignored, since a failure is kept in failed_.
    Write(data, size);
    // After 500 bytes, writing 16 at offset 0 moves the pointer to 0, then 16, then back to 500.
    // An earlier failure keeps its own text.
    if (!SetFilePointerEx(AsHandle(handle_), here, nullptr, FILE_BEGIN) && !failed_) WriteFailed();
    return !failed_;
}

bool OutputFile::Commit(std::string& error) {
    const HANDLE file = AsHandle(handle_);
    // From here the destructor does nothing, so each path below has to close the handle and move
    // or delete the temporary file.
    handle_ = -1;
    bool ok = !failed_ && FlushFileBuffers(file);
    // CloseHandle stands on the left so that it runs after a failure too; the unshared file could
    // not be moved while open.
    ok = CloseHandle(file) && ok;
    if (ok) {
        // Write-through makes the call return only once the move has reached the disk.
        ok = MoveFileExW(WideFromUtf8(temporary_).c_str(), WideFromUtf8(path_).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
    if (!ok) {
        // The reason is taken before DeleteFileW can replace the last error.
        error = failed_ ? "cannot write " + path_ + ": " + failure_ : Reason(path_);
        DeleteFileW(WideFromUtf8(temporary_).c_str());
    }
    return ok;
}

}  // namespace kel
