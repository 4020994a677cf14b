// kel: plays a presentation from its data file, in a window or headless.
#include <atomic>
#include <csignal>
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
#include "platform/worker.h"

namespace {

using namespace kel;

int Fail(const std::string& message) {
    std::fprintf(stderr, "kel: %s\n", message.c_str());
    return 1;
}

// An input file is a few lines a frame; anything larger is a mistake (or /dev/zero).
constexpr std::streamsize kMaxInputFileSize = std::streamsize{16} << 20;

// The signal that asked a headless run to stop, 0 while none did.
std::atomic<int> stopSignal{0};

// The run ends after the frame now running, its files whole; a second signal ends the
// process at once, leaving every earlier file as it was.
void StopAtFrameEnd(int signal) {
    stopSignal.store(signal);
    std::signal(signal, SIG_DFL);
}

// Reads at most kMaxInputFileSize bytes; `tooLarge` when the file holds more.
bool ReadInputFile(const std::string& path, std::string& text, bool& tooLarge) {
    // A FIFO or a device would wait for a writer or never end.
    if (!RegularFileStatus(path)) return false;
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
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
    std::string why;
    if (!line.recordFile.empty() && (!audio || !audio->StartRecording(line.recordFile, &why))) {
        return Fail(why.empty() ? "cannot record into \"" + line.recordFile + "\"" : why);
    }
    platform.AttachAudio(audio);
    // The one worker of the process, across restarts; a headless clock waits for it freely.
    BackgroundWork work(line.slicedWork ? WorkMode::Slices : WorkMode::Thread, line.headless);
    platform.AttachWork(&work);
    std::string error;
    if (!RunPresentation(platform, line.start, error)) {
        platform.AttachWork(nullptr);
        const int status = Fail(error);  // on stderr before the box waits for the user
        platform.ShowMessageBox(kWindowTitle, error);
        return status;
    }
    platform.AttachWork(nullptr);
    platform.AttachAudio(nullptr);
    if (!line.recordFile.empty() && !audio->StopRecording(&why)) {
        return Fail(why.empty() ? "cannot write \"" + line.recordFile + "\"" : why);
    }
    return 0;
}

// "stopped by SIGINT after frame 532 of 1300; "run.mp4" and "run.wav" end there"
std::string StoppedLine(const CommandLine& line, int signal, int32_t frames) {
    std::vector<std::string> files;
    for (const std::string& file : {line.videoFile, line.recordFile}) {
        if (!file.empty()) files.push_back("\"" + file + "\"");
    }
    if (!line.outFolder.empty()) files.push_back("the pictures in \"" + line.outFolder + "\"");
    std::string text = std::string("stopped by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                       " after frame " + std::to_string(frames) + " of " +
                       std::to_string(line.frames);
    if (files.empty()) return text;
    text += "; ";
    for (size_t i = 0; i < files.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == files.size() ? " and " : ", ") + files[i];
    }
    return text + (files.size() == 1 && line.outFolder.empty() ? " ends there" : " end there");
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
            return Fail("cannot read the input file \"" + line.inputFile + "\"" +
                        (RegularFileStatus(line.inputFile) ? "" : ": it is not a regular file"));
        }
        if (tooLarge) return Fail("the input file \"" + line.inputFile + "\" is over 16 MB");
        std::string error;
        if (!ParseInputScript(text, settings.input, error))
            return Fail(line.inputFile + ": " + error);
    }
    settings.stop = &stopSignal;
    HeadlessPlatform platform(std::move(settings));
    if (!line.outFolder.empty()) {
        std::error_code ec;
        const std::filesystem::path out = PathFromUtf8(line.outFolder);
        std::filesystem::create_directories(out, ec);
        if (!std::filesystem::is_directory(out, ec)) {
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
    std::signal(SIGINT, StopAtFrameEnd);
    std::signal(SIGTERM, StopAtFrameEnd);
    const int status = Play(platform, audio.get(), line);
    audio->SetTap(nullptr);
    if (status != 0) return status;
    // A picture that could not be written fails the run, and the video is not finished.
    if (!platform.CaptureOk()) return Fail(platform.CaptureError());
    if (video) {
        std::string error;
        if (!video->Finish(error)) return Fail(error);
    }
    if (const int signal = stopSignal.load(); signal != 0) {
        std::fprintf(stderr, "kel: %s\n", StoppedLine(line, signal, platform.Frame() - 1).c_str());
        return 128 + signal;
    }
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
