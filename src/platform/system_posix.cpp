/*
 * Answers the engine's system questions with POSIX calls and writes files whole by way of a
 * temporary neighbour. CreateReplacement opens that neighbour, Write and WriteAt fill it, and
 * Commit renames it over the target; the destructor deletes it if Commit was not reached. The
 * first failed write is kept in the object, so later writes do nothing and Commit reports that
 * first reason. LibraryNoiseGuard swaps the standard error descriptor for /dev/null and puts the
 * saved one back when it ends.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/system.h"

namespace kel {

namespace fs = std::filesystem;

namespace {

int64_t Nanoseconds(const struct timespec& t) {
    // Seconds are widened before the multiplication, so a 32-bit time_t cannot overflow it: 2 s
    // and 5 ns give 2000000005.
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Reads errno, so it has to run before another call can change it.
std::string Reason(const std::string& what) {
    return "cannot write " + what + ": " + std::strerror(errno);
}

}  // namespace

// Paths are bytes here, UTF-8 by convention; they pass through as they are.
fs::path PathFromUtf8(std::string_view utf8) {
    return fs::path(std::string(utf8));
}

std::string Utf8FromPath(const fs::path& path) {
    return path.string();
}

std::string GenericUtf8FromPath(const fs::path& path) {
    return path.generic_string();
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

void UseUtf8Console() {}

std::string DetailsPlace() {
    return "details on stderr";
}

std::string OwnExecutablePath() {
    // On Linux the kernel keeps this link pointing at the running program, so neither argv nor
    // PATH has to be searched.
    return "/proc/self/exe";
}

std::string ProgramFileName(std::string_view name) {
    return std::string(name);
}

void AttachParentConsole() {}

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

namespace {

extern "C" void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints through its own handler whenever SDL probes it, long after any guard; the
// library is shared, so setting the handler here holds when SDL opens it later.
void SilenceAlsa() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    // A local static is initialised once, even with several threads, so later guards skip the
    // loading.
    static const bool done = [] {
        // Null when ALSA is not installed: then there is nothing to silence.
        void* alsa = ::dlopen("libasound.so.2", RTLD_LAZY);
        if (alsa == nullptr) return true;
        using SetHandler = int (*)(Handler);
        if (auto set = reinterpret_cast<SetHandler>(::dlsym(alsa, "snd_lib_error_set_handler"))) {
            set(&IgnoreAlsaError);
        }
        return true;  // the library stays loaded, so the handler stays set
    }();
    (void)done;
}

}  // namespace

LibraryNoiseGuard::LibraryNoiseGuard(bool quiet) {
    if (!quiet) return;
    SilenceAlsa();
    // Text buffered before the guard still belongs on the real standard error.
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // If a step fails, standard error stays as it was, and saved_ at -1 tells the destructor there
    // is nothing to restore.
    if (saved_ < 0 || null < 0 || ::dup2(null, STDERR_FILENO) < 0) {
        if (saved_ >= 0) ::close(saved_);
        saved_ = -1;
    }
    if (null >= 0) ::close(null);
}

LibraryNoiseGuard::~LibraryNoiseGuard() {
    if (saved_ < 0) return;
    // Flushed while still redirected, so what the libraries left in the buffer goes to /dev/null
    // too.
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
}

namespace {

// All of `data` through `writeSome(bytes, count, done)`, again after a signal; false at the
// first failure, with errno telling why.
template <typename WriteSome>
bool WriteWhole(const void* data, size_t size, WriteSome writeSome) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    // A short write is carried on: of 10 bytes, if 4 were taken, the next call gets 6 starting at
    // byte 4. Size 0 succeeds without a call.
    while (done < size) {
        const ssize_t put = writeSome(bytes + done, size - done, done);
        if (put < 0 && errno == EINTR) continue;
        // A return of 0 counts as failure; repeating the call might never end.
        if (put <= 0) return false;
        done += size_t(put);
    }
    return true;
}

}  // namespace

bool WriteStandardOutput(const void* data, size_t size) {
    return WriteWhole(data, size, [](const uint8_t* bytes, size_t count, size_t) {
        return ::write(STDOUT_FILENO, bytes, count);
    });
}

std::optional<FileStatus> RegularFileStatus(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // The change time moves even when a program sets the modification time back.
    return FileStatus{uint64_t(info.st_size), Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim),
                      uint64_t(info.st_ino)};
}

PathKind PathKindOf(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return PathKind::kMissing;
    if (S_ISREG(info.st_mode)) return PathKind::kFile;
    if (S_ISDIR(info.st_mode)) return PathKind::kFolder;
    return S_ISLNK(info.st_mode) ? PathKind::kLink : PathKind::kOther;
}

bool ToLocalTime(int64_t seconds, std::tm& local) {
    const auto t = static_cast<time_t>(seconds);
    return localtime_r(&t, &local) != nullptr;
}

OutputFile::~OutputFile() {
    // Commit sets the handle to -1, and from then on it alone answers for the temporary file.
    if (handle_ < 0) return;
    ::close(int(handle_));
    ::unlink(temporary_.c_str());
}

std::optional<OutputFile> OutputFile::CreateReplacement(const std::string& target, bool executable,
                                                        std::string& error) {
    // Renaming over a FIFO, a device, a folder or a link would replace something that is
    // not a file of ours; only a regular file is replaced.
    struct stat info;
    // lstat looks at the link itself, where stat would report the file behind it. A target that
    // does not exist passes.
    if (::lstat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        error = "cannot write " + target + ": " +
                (S_ISLNK(info.st_mode) ? "it is a link; name the file itself"
                                       : "it is not a regular file");
        return std::nullopt;
    }
    const fs::path path(target);
    // The temporary file shares the target's folder because rename works only within one file
    // system. "out/a.dat" gives "out/.a.dat.tmp-XXXXXX", and a bare "a.dat" uses ".".
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string name = ".";
    name += path.filename().string();
    name += ".tmp-XXXXXX";
    std::string temp = (folder / name).string();
    // mkostemp creates the file exclusively and writes the name it chose over the X's in `temp`,
    // which is why `temp` is what gets stored.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = Reason(target);
        return std::nullopt;
    }
    return OutputFile(fd, target, temp, executable);
}

void OutputFile::WriteFailed() {
    // A write that returned 0 may leave errno at 0, which would read as success; EIO stands in.
    failure_ = std::strerror(errno != 0 ? errno : EIO);
    failed_ = true;
}

bool OutputFile::Write(const void* data, size_t size) {
    if (failed_) return false;
    const int fd = int(handle_);
    if (!WriteWhole(data, size, [fd](const uint8_t* bytes, size_t count, size_t) {
            return ::write(fd, bytes, count);
        }))
        WriteFailed();
    return !failed_;
}

bool OutputFile::WriteAt(uint64_t offset, const void* data, size_t size) {
    if (failed_) return false;
    const int fd = int(handle_);
    // pwrite leaves the file position alone, so Write goes on at the end. With offset 100 and 30
    // bytes done, the next piece goes to 130.
    if (!WriteWhole(data, size, [fd, offset](const uint8_t* bytes, size_t count, size_t done) {
            return ::pwrite(fd, bytes, count, off_t(offset + done));
        }))
        WriteFailed();
    return !failed_;
}

bool OutputFile::Commit(std::string& error) {
    const int fd = int(handle_);
    handle_ = -1;
    bool ok = !failed_;
    // mkostemp made the file private to its owner, so the mode is set here. fsync comes before the
    // rename, or a crash could leave the target's name on data that never reached the disk.
    ok = ok && ::fchmod(fd, executable_ ? 0755 : 0644) == 0 && ::fsync(fd) == 0;
    // close stands on the left so that it runs even after an earlier failure.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temporary_.c_str(), path_.c_str()) == 0;
    if (!ok) {
        // The reason is built before unlink, which could change errno.
        error = failed_ ? "cannot write " + path_ + ": " + failure_ : Reason(path_);
        ::unlink(temporary_.c_str());
    }
    return ok;
}

}  // namespace kel
