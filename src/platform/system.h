// What the operating system offers the engine and its tools beyond the window: the
// running program's own file, the naming of programs, the status of a file, files
// written whole and then renamed over their target, local time and the installed
// fonts. One implementation for POSIX systems (system_posix.cpp, fontconfig in
// fonts_fontconfig.cpp) and one for Windows (system_windows.cpp, fonts_windows.cpp);
// paths are UTF-8 on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// The file of the running program, where a bundle's player finds its archive.
std::string OwnExecutablePath();

// A file system path from UTF-8 text, and its text back as UTF-8. Every path the
// engine and its tools hand the file system goes through these: on Windows a path
// built from narrow text would be read in the ANSI code page, so letters beyond
// ASCII would name another file or none.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);
// The same with '/' between the parts on every system (entry names, messages).
std::string GenericUtf8FromPath(const std::filesystem::path& path);

// std::fopen for a UTF-8 path.
std::FILE* OpenFile(const std::string& path, const char* mode);

// A program's file name from its plain name: "kel" here, "kel.exe" on Windows.
std::string ProgramFileName(std::string_view name);

// Lets a program without a console of its own (the Windows player) print into the
// console it was started from, unless its output already goes somewhere.
void AttachParentConsole();

// Lets the console a program writes to show its UTF-8 text as such (Windows consoles
// read bytes in their own code page, which is not UTF-8), until the program ends.
void UseUtf8Console();

// Where the details a program writes to standard error can be read, as the end of a
// sentence for an author ("details on stderr"): a Windows program without a console
// of its own writes into the console it was started from, or nowhere.
std::string DetailsPlace();

// Whether standard error is a terminal (a progress bar is drawn there only then).
bool StandardErrorIsTerminal();

// While it lives, what the sound and display libraries print themselves (ALSA's error
// handler, PulseAudio's and PipeWire's warnings, Wayland's complaints) stays off standard
// error; with `quiet` false it does nothing, for a user who named a driver and wants its
// errors. Our own messages are printed after it ends.
class LibraryNoiseGuard {
  public:
    explicit LibraryNoiseGuard(bool quiet);
    ~LibraryNoiseGuard();
    LibraryNoiseGuard(const LibraryNoiseGuard&) = delete;
    LibraryNoiseGuard& operator=(const LibraryNoiseGuard&) = delete;

  private:
    int saved_ = -1;
};

// Writes bytes to standard output as they are (no line-end translation).
bool WriteStandardOutput(const void* data, size_t size);

struct FileStatus {
    uint64_t size = 0;
    int64_t modified = 0;   // nanoseconds since 1970
    int64_t changed = 0;    // status change where the system records one, else `modified`
    uint64_t identity = 0;  // tells a file replaced by rename from the old one; 0 if unknown
};

// The status of a regular file, following links; nullopt for anything else.
std::optional<FileStatus> RegularFileStatus(const std::string& path);

// What a path names, not following a link at its end (on Windows a link is any reparse
// point: a symbolic link or a junction).
enum class PathKind { kMissing, kFile, kFolder, kLink, kOther };
PathKind PathKindOf(const std::string& path);

// A file being written beside its target and renamed over it by Commit, so a failed
// or unfinished write never leaves a broken file and the earlier file stays whole. The
// file beside is created afresh, never opened through a link or another name; a target
// that exists and is not a regular file (a FIFO, a device, a folder, a link) is refused.
// Without a Commit the written bytes are discarded.
class OutputFile {
  public:
    static std::optional<OutputFile> CreateReplacement(const std::string& target, bool executable,
                                                       std::string& error);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile();

    // False once any write failed (a full disk); Commit then says why.
    bool Write(const void* data, size_t size);
    // Writes over bytes already written, at `offset` from the start; Write goes on at the end.
    bool WriteAt(uint64_t offset, const void* data, size_t size);
    // Flushes to the disk, closes and renames over the target; false with a one-line
    // reason when that or an earlier write failed.
    bool Commit(std::string& error);

  private:
    OutputFile(intptr_t handle, std::string path, std::string temporary, bool executable);
    void WriteFailed();
    intptr_t handle_;
    std::string path_;
    std::string temporary_;
    bool executable_ = false;
    bool failed_ = false;
    std::string failure_;  // why the first failed write failed
};

// Calendar seconds as local time, in the system's time zone; false when out of range.
bool ToLocalTime(int64_t seconds, std::tm& local);

// A font installed on the system: its file, or its bytes where the system hands
// those over instead (fonts Windows knows without listing them).
struct InstalledFont {
    std::string path;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    int32_t index = 0;  // face in a collection
};

// The installed fonts, searched by family name. The answer is the file the
// system would draw that family with: the family itself, or its substitute.
class SystemFonts {
  public:
    virtual ~SystemFonts() = default;
    virtual std::optional<InstalledFont> Find(std::string_view family) = 0;
    // Some installed face, for a family neither found nor substituted: text drawn in
    // any face reads, text drawn in none is lost.
    virtual std::optional<InstalledFont> AnyFace() = 0;
};

// fontconfig (with Wine's font folder added when there is one), or on Windows the
// registry's font list and the Windows fonts folder, then what GDI itself draws
// the family with.
std::unique_ptr<SystemFonts> OpenSystemFonts();

}  // namespace kel
