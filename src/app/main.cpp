// kel: plays a presentation from its data file, in a window or headless.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <kel_build_info.h>

#include "app/app.h"
#include "app/command_line.h"
#include "app/presentation.h"
#include "app/video_recording.h"
#include "archive/archive.h"
#include "engine/engine.h"
#include "platform/audio.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace {

using namespace kel;

int Fail(const std::string& message) {
    std::fprintf(stderr, "kel: %s\n", message.c_str());
    return 1;
}

// An input file is a few lines a frame; anything larger is a mistake (or /dev/zero).
constexpr std::streamsize kMaxInputFileSize = std::streamsize{16} << 20;

// Reads at most kMaxInputFileSize bytes; `tooLarge` when the file holds more.
bool ReadInputFile(const std::string& path, std::string& text, bool& tooLarge) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.clear();
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, size_t(in.gcount()));
        if (std::streamsize(text.size()) > kMaxInputFileSize) {
            tooLarge = true;
            return true;
        }
    }
    return !in.bad();
}

// Runs the presentation over `platform` until its window closes, restarting on request;
// the sound goes to `audio` (none: silent) and, with --record or --wav, into a file as well.
int Play(Platform& platform, AudioDevice* audio, const CommandLine& line) {
    if (!line.recordFile.empty() && (!audio || !audio->StartRecording(line.recordFile))) {
        return Fail("cannot record into \"" + line.recordFile + "\"");
    }
    platform.AttachAudio(audio);
    std::string error;
    if (!RunPresentation(platform, line.start, error)) {
        const int status = Fail(error);  // on stderr before the box waits for the user
        platform.ShowMessageBox(kWindowTitle, error);
        return status;
    }
    platform.AttachAudio(nullptr);
    if (!line.recordFile.empty() && !audio->StopRecording()) {
        return Fail("cannot write \"" + line.recordFile + "\"");
    }
    return 0;
}

int RunHeadless(const CommandLine& line) {
    HeadlessSettings settings;
    settings.frames = line.frames;
    settings.msPerFrame = line.msPerFrame;
    if (line.startMs) settings.startMs = *line.startMs;
    settings.epoch = line.epoch ? *line.epoch : static_cast<int64_t>(std::time(nullptr));
    if (!line.inputFile.empty()) {
        std::string text;
        bool tooLarge = false;
        if (!ReadInputFile(line.inputFile, text, tooLarge)) {
            return Fail("cannot read the input file \"" + line.inputFile + "\"");
        }
        if (tooLarge) return Fail("the input file \"" + line.inputFile + "\" is over 16 MB");
        std::string error;
        if (!ParseInputScript(text, settings.input, error))
            return Fail(line.inputFile + ": " + error);
    }
    HeadlessPlatform platform(std::move(settings));
    if (!line.outFolder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(line.outFolder, ec);
        if (!std::filesystem::is_directory(line.outFolder)) {
            return Fail("cannot create the folder \"" + line.outFolder + "\"");
        }
        platform.SetCapture({line.outFolder, line.pngEvery, line.pngAt});
    }
    // The file is opened, and its faults reported, before the first frame.
    std::unique_ptr<VideoRecording> video;
    if (!line.videoFile.empty()) {
        VideoSettings videoSettings;
        videoSettings.path = line.videoFile;
        videoSettings.msPerFrame = int32_t(line.msPerFrame);
        videoSettings.quality = line.quality;
        std::string error;
        std::FILE* terminal = StandardErrorIsTerminal() ? stderr : nullptr;
        video = VideoRecording::Open(videoSettings, line.frames, terminal, error);
        if (!video) return Fail(error);
        platform.SetFrameSink(video.get());
    }
    const std::unique_ptr<AudioDevice> audio = CreateNullAudioDevice();
    if (video) audio->SetTap(video.get());
    const int status = Play(platform, audio.get(), line);
    audio->SetTap(nullptr);
    if (status != 0) return status;
    if (video) {
        std::string error;
        if (!video->Finish(error)) return Fail(error);
    }
    if (!platform.CaptureOk()) return Fail("cannot write pictures into \"" + line.outFolder + "\"");
    return 0;
}

int RunWindowed(const CommandLine& line) {
    std::string error;
    std::unique_ptr<Platform> platform = CreateSdlPlatform(error);
    if (!platform) return Fail(error);
    // No sound card: the presentation runs silently, and says so once where someone reads it.
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    std::unique_ptr<AudioDevice> audio;
    {
        const LibraryNoiseGuard quiet(driver == nullptr || *driver == 0);
        audio = CreateSdlAudioDevice(error);
    }
    if (!audio && (StandardErrorIsTerminal() || !line.start.folder.empty())) {
        std::fprintf(stderr, "kel: playing without sound (%s)\n", error.c_str());
    }
    return Play(*platform, audio.get(), line);
}

}  // namespace

int main(int argc, char** argv) {
    AttachParentConsole();
    std::vector<std::string_view> args(argv + 1, argv + argc);
    CommandLine line;
    std::string error;
    if (!ParseCommandLine(args, line, error)) return Fail(error);
    if (line.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (line.version) {
        PrintVersion("kel");
        return 0;
    }
    if (line.licence) {
        PrintNotices();
        return 0;
    }
    return line.headless ? RunHeadless(line) : RunWindowed(line);
}
