// A presentation played to its end and started afresh on request: Ctrl+R in any mode, or
// a change to a file of the folder under `kel --dir FOLDER --watch`. A restart drops the
// whole Engine and starts a fresh one on a freshly opened source; the window stays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"

namespace kel {

class EntrySource;

// How often a watched folder is looked at, in milliseconds of the platform's tick.
inline constexpr uint32_t kWatchInterval = 250;

struct FileStamp {
    std::string path;  // relative to the folder
    uint64_t size = 0;
    int64_t modified = 0;  // nanoseconds
    int64_t changed = 0;   // status change, nanoseconds: catches a rewrite within one tick
    uint64_t inode = 0;    // a file replaced by rename
    bool operator==(const FileStamp&) const = default;
};

struct FolderWatcher {
    std::string folder;
    std::vector<FileStamp> files;  // sorted by path, as of the last look
    uint32_t lastLook = 0;
};

// What the folder holds now, sorted by path, without the files kelpack leaves out
// (LeftOutOfDataFile); empty when it cannot be read.
std::vector<FileStamp> StampFolder(const std::string& folder);

// A watcher whose first look at the folder is taken now, at `tick`.
FolderWatcher WatchFolder(const std::string& folder, uint32_t tick);

// Looks again once kWatchInterval has passed since the last look: true when a file was
// added, removed or rewritten in between.
bool FolderChanged(FolderWatcher& watcher, uint32_t tick);

// Opens the entries the options name: the folder, else the archive appended to the player's
// own executable (with searchOwnFile), else the data file. None with a one-line reason.
std::unique_ptr<EntrySource> OpenPresentationSource(const StartOptions& options,
                                                    std::string& error);

// Starts up over `platform` and plays until the window closes, restarting on request.
// False with a one-line reason when the first start fails.
bool RunPresentation(Platform& platform, const StartOptions& options, std::string& error);

}  // namespace kel
