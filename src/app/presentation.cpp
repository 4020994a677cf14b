#include "app/presentation.h"

#include "app/authoring.h"

#include <algorithm>
#include <filesystem>

#include "archive/archive.h"
#include "archive/names.h"
#include "engine/engine.h"
#include "platform/system.h"

namespace kel {

namespace {

// The display state a fresh engine takes over, as the window has not changed.
void CarryDisplayState(const Engine& from, Engine& to) {
    to.audio = from.audio;
    to.work = from.work;
    to.desktopMode = from.desktopMode;
    to.fullScreenMode = from.fullScreenMode;
    to.fullScreenActive = from.fullScreenActive;
    to.savedWindowStyle = from.savedWindowStyle;
    to.windowStyle = from.windowStyle;
    to.frameMemory.fullFrames = from.frameMemory.fullFrames;
}

// Whether `--start DOC:PAGE` was reached; false with a one-line reason when DOC does not
// open or has fewer pages.
bool AtStartPlace(Engine& engine, const StartOptions& options, std::string& error) {
    const Document* document = CurrentDocument(engine);
    const std::string shown = "\"" + PrintableName(options.startDocument) + "\"";
    if (!document || LookupName(document->name) != LookupName(options.startDocument)) {
        error =
            "--start: there is no document " + shown + " in the folder \"" + options.folder + "\"";
        return false;
    }
    if (document->page != options.startPage - 1) {
        error = "--start: " + shown + " has " + std::to_string(document->page + 1) +
                (document->page == 0 ? " page" : " pages") + ", not " +
                std::to_string(options.startPage);
        return false;
    }
    return true;
}

}  // namespace

std::vector<FileStamp> StampFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<FileStamp> files;
    std::error_code ec;
    const fs::path root = PathFromUtf8(folder);
    fs::recursive_directory_iterator it(root, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        // Editors' scratch files come and go while an author types; only saved files count.
        if (LeftOutOfDataFile(Utf8FromPath(it->path().filename()))) {
            std::error_code ignored;  // the walk's own error code ends the walk
            if (it->is_directory(ignored)) it.disable_recursion_pending();
            continue;
        }
        // Links are stamped by what they point at, as the folder source reads through them.
        const std::optional<FileStatus> info = RegularFileStatus(Utf8FromPath(it->path()));
        if (!info) continue;
        files.push_back({GenericUtf8FromPath(it->path().lexically_relative(root)), info->size,
                         info->modified, info->changed, info->identity});
    }
    std::sort(files.begin(), files.end(),
              [](const FileStamp& a, const FileStamp& b) { return a.path < b.path; });
    return files;
}

FolderWatcher WatchFolder(const std::string& folder, uint32_t tick) {
    return FolderWatcher{folder, StampFolder(folder), tick};
}

bool FolderChanged(FolderWatcher& watcher, uint32_t tick) {
    // Unsigned difference: safe across the tick count's wrap.
    if (tick - watcher.lastLook < kWatchInterval) return false;
    watcher.lastLook = tick;
    std::vector<FileStamp> now = StampFolder(watcher.folder);
    if (now == watcher.files) return false;
    watcher.files = std::move(now);
    return true;
}

std::unique_ptr<EntrySource> OpenPresentationSource(const StartOptions& options,
                                                    std::string& error) {
    if (!options.folder.empty()) {
        std::unique_ptr<EntrySource> folder = OpenFolderSource(options.folder);
        if (!folder) error = "cannot read the folder \"" + options.folder + "\"";
        return folder;
    }
    if (!options.bundleFile.empty()) {
        if (std::unique_ptr<EntrySource> own = OpenAppendedArchiveSource(options.bundleFile)) {
            return own;
        }
    }
    // A FIFO or a device is no data file: it is refused at once instead of read.
    std::error_code ec;
    const std::filesystem::file_status info =
        std::filesystem::status(PathFromUtf8(options.dataFile), ec);
    if (std::filesystem::exists(info) && !std::filesystem::is_regular_file(info)) {
        error = "the data file \"" + options.dataFile + "\" is not a regular file";
        return nullptr;
    }
    std::unique_ptr<EntrySource> archive = OpenArchiveSource(options.dataFile);
    if (!archive) error = "cannot open the data file \"" + options.dataFile + "\"";
    return archive;
}

bool RunPresentation(Platform& platform, const StartOptions& options, std::string& error) {
    auto engine = std::make_unique<Engine>(&platform, nullptr);
    std::unique_ptr<EntrySource> source;
    if (!StartUp(*engine, options, source, error)) return false;
    const bool authoring = !options.folder.empty();
    if (authoring) {
        StartAuthoring(*engine, *source, options.folder);
        if (!options.startDocument.empty()) {
            GoToPlace(*engine, StartPlace(options.startDocument, options.startPage));
            if (!AtStartPlace(*engine, options, error)) {
                ShutDown(*engine);
                return false;
            }
        }
    }
    std::unique_ptr<FolderWatcher> watcher;
    if (options.watch && !options.folder.empty()) {
        watcher = std::make_unique<FolderWatcher>(WatchFolder(options.folder, platform.Tick()));
    }
    for (;;) {
        RunMessageLoop(*engine, watcher.get());
        if (!platform.WindowOpen() || !engine->restartRequested) break;
        std::string ignored;
        // Opened before the old engine goes: a data file that cannot be read now (an
        // author halfway through replacing it) leaves the presentation running as it was.
        std::unique_ptr<EntrySource> fresh = OpenPresentationSource(options, ignored);
        if (!fresh) {
            engine->restartRequested = false;
            continue;
        }
        auto next = std::make_unique<Engine>(&platform, nullptr);
        CarryDisplayState(*engine, *next);
        // An author comes back to the page being read; an audience starts over.
        const ReadingPlace place = authoring ? PlaceOf(*engine) : ReadingPlace{};
        ShutDown(*engine);
        engine.reset();
        source = std::move(fresh);
        engine = std::move(next);
        StartPresentation(*engine, *source);
        if (authoring) {
            StartAuthoring(*engine, *source, options.folder);
            GoToPlace(*engine, place);
        }
    }
    ShutDown(*engine);
    return true;
}

}  // namespace kel
