// The writer of a program whose FFmpeg writer is the module kel-video-ffmpeg.so: the
// module is loaded by the first Open, and VideoWriter passes each call to its table.
#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "video/video.h"
#include "video/video_module.h"

namespace kel {

// Wraps the module's call table, so callers hold a pointer to this record and not to the C
// interface. Load's map owns each one.
struct VideoModule {
    const KelVideoModule* calls = nullptr;
};

// One open writer: the table to call and the module's handle that goes with it. The strings are
// copies, so what Error and Description return does not depend on the module's own buffers.
struct VideoWriter::State {
    const KelVideoModule* calls = nullptr;
    KelVideoFile* file = nullptr;
    std::string error;
    std::string description;

    // A null `file` means the open failed and there is nothing to close. Otherwise this is the one
    // place the handle is closed, whether or not Finish was called.
    ~State() {
        if (file) calls->close(file);
    }

    // Turns the module's 1 or 0 into a bool and, on 0, fetches the reason at once. A success
    // leaves `error` as it was, so an earlier failure's text stays readable.
    bool Result(int32_t ok) {
        if (ok) return true;
        const char* why = calls->error(file);
        error = why ? why : "";
        return false;
    }
};

namespace {

namespace fs = std::filesystem;

constexpr const char* kModuleName = KEL_VIDEO_MODULE_NAME;
// The installed module folder as seen from the installed programs' folder, set at
// configure time from GNUInstallDirs ("../lib/x86_64-linux-gnu/kel").
constexpr const char* kModuleFromPrograms = KEL_VIDEO_MODULE_FROM_PROGRAMS;

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// dlerror's text, which names the file itself by its absolute path first.
std::string LoadFailure(const std::string& path) {
    // Must run before any other dl call, which could replace or clear the pending message.
    const char* raw = dlerror();
    std::string text = raw ? raw : "no reason given";
    // With path "/a/m.so" and text "/a/m.so: file too short", 7 + 2 characters go and "file too
    // short" is left; the caller has already named the file.
    if (text.rfind(path + ": ", 0) == 0) text.erase(0, path.size() + 2);
    return text;
}

// `shown` names the file in messages.
const VideoModule* Load(const std::string& path, const std::string& shown, std::string& error) {
    // Held through dlopen and the insert, so two threads asking for the same path cannot both load
    // it.
    static std::mutex mutex;
    static std::map<std::string, VideoModule> loaded;
    const std::lock_guard lock(mutex);
    // Only successes are stored, so a failed path is tried afresh on the next call. The key is the
    // path as spelled.
    if (const auto found = loaded.find(path); found != loaded.end()) return &found->second;
    // Loading a FIFO would wait for a writer for ever, and a device is no module.
    std::error_code failed;
    if (!fs::is_regular_file(path, failed)) {
        error = "cannot load the video module " + shown + ": it is not a regular file";
        return nullptr;
    }
    // Kept open: FFmpeg's tables and a writer's thread live as long as the process.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = "cannot load the video module " + shown + ": " + LoadFailure(path);
        return nullptr;
    }
    const auto entry = reinterpret_cast<KelVideoEntry>(dlsym(handle, kKelVideoEntry));
    const KelVideoModule* calls = entry ? entry() : nullptr;
    if (!calls) {
        dlclose(handle);
        error = "the video module " + shown + " has no entry point " + kKelVideoEntry;
        return nullptr;
    }
    // `version` is tested first because it is the one field whose place is fixed; `size` is read
    // only when the versions agree.
    if (calls->version != kKelVideoInterface || calls->size != sizeof(KelVideoModule)) {
        // The message reads `calls->version` from the module's memory, so it has to be built
        // before dlclose.
        error = "the video module " + shown + " is of another kel (interface " +
                std::to_string(calls->version) + ", this kel's is " +
                std::to_string(kKelVideoInterface) + ")";
        dlclose(handle);
        return nullptr;
    }
    // Map entries do not move when others are added, and none is erased, so the pointer stays good
    // for later callers.
    return &loaded.emplace(path, VideoModule{calls}).first->second;
}

}  // namespace

// Rule: <folder of /proc/self/exe>/NAME, else <that folder>/kModuleFromPrograms/NAME; no other.
const VideoModule* ProgramVideoModule(std::string& error) {
    std::error_code failed;
    const fs::path program = fs::read_symlink("/proc/self/exe", failed);
    if (failed) {
        error = "cannot find this program's own file to look for its video module";
        return nullptr;
    }
    const fs::path folder = program.parent_path();
    const fs::path installed = fs::path(kModuleFromPrograms) / kModuleName;
    // From /usr/bin, "../lib/kel" gives /usr/lib/kel/NAME. The ".." is resolved by text alone,
    // without following symlinks.
    const std::pair<fs::path, std::string> places[] = {
        {folder / kModuleName, std::string(kModuleName) + " beside the program"},
        {(folder / installed).lexically_normal(),
         installed.string() + " from the program's folder"},
    };
    for (const auto& [path, shown] : places) {
        // The first place that exists decides: if that file fails to load, its error is returned
        // and the second place is not tried.
        if (fs::exists(path, failed)) return Load(path.string(), shown, error);
    }
    error = "this kel has no video module (" + std::string(kModuleName) +
            ", looked for beside it and in " + kModuleFromPrograms + " from its folder)";
    return nullptr;
}

const VideoModule* LoadVideoModule(const std::string& path, std::string& error) {
    std::error_code failed;
    if (!fs::exists(path, failed)) {
        error = "there is no video module " + Quoted(path);
        return nullptr;
    }
    return Load(path, Quoted(path), error);
}

bool VideoBuilt() {
    return true;
}

// Answers by really loading the module, so a true result leaves it loaded for the next Open. The
// reason for a false one is dropped.
bool VideoSupported() {
    std::string error;
    return ProgramVideoModule(error) != nullptr;
}

std::unique_ptr<VideoWriter> VideoWriter::Open(const VideoSettings& settings, std::string& error) {
    std::string why;
    const VideoModule* module = ProgramVideoModule(why);
    if (!module) {
        error = "cannot write " + Quoted(settings.path) + ": " + why;
        return nullptr;
    }
    return Open(*module, settings, error);
}

std::unique_ptr<VideoWriter> VideoWriter::Open(const VideoModule& module,
                                               const VideoSettings& settings, std::string& error) {
    // The record borrows its strings from `settings`, which outlives the open call below.
    KelVideoSettings c{};
    c.path = settings.path.c_str();
    c.width = settings.width;
    c.height = settings.height;
    c.msPerFrame = settings.msPerFrame;
    // The flag keeps a chosen quality of 0 apart from none given: both send 0 in `quality`, but
    // only the first sets `hasQuality` to 1.
    c.hasQuality = settings.quality ? 1 : 0;
    c.quality = settings.quality.value_or(0);
    c.videoEncoder = settings.videoEncoder.c_str();
    auto state = std::make_unique<State>();
    state->calls = module.calls;
    error.clear();
    // Captures nothing, so it converts to the plain function pointer the C table takes; the string
    // to fill arrives through `context`.
    const auto say = [](void* context, const char* message) {
        *static_cast<std::string*>(context) = message ? message : "";
    };
    state->file = module.calls->open(&c, say, &error);
    if (!state->file) {
        // Covers a module that failed without calling `say`, so the caller still gets a message.
        if (error.empty()) error = "cannot write " + Quoted(settings.path);
        return nullptr;
    }
    const char* description = module.calls->description(state->file);
    state->description = description ? description : "";
    return std::unique_ptr<VideoWriter>(new VideoWriter(std::move(state)));
}

VideoWriter::VideoWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, because unique_ptr needs the whole type to delete it.
VideoWriter::~VideoWriter() = default;

bool VideoWriter::AddFrame(const uint32_t* pixels, int32_t stride) {
    return state_->Result(state_->calls->addFrame(state_->file, pixels, stride));
}

bool VideoWriter::AddAudio(const int16_t* samples, int32_t frames) {
    return state_->Result(state_->calls->addAudio(state_->file, samples, frames));
}

bool VideoWriter::Finish() {
    return state_->Result(state_->calls->finish(state_->file));
}

const std::string& VideoWriter::Error() const {
    return state_->error;
}

VideoStats VideoWriter::Stats() const {
    const KelVideoStats stats = state_->calls->stats(state_->file);
    return VideoStats{stats.frames, stats.audioFrames, stats.bytes};
}

const std::string& VideoWriter::Description() const {
    return state_->description;
}

}  // namespace kel
