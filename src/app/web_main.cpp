// kel in a web page: plays the data file the page put beside the program as "kel.dat",
// one pass of the loop per animation frame of the browser, on the page's own thread.
#include <emscripten.h>

#include <memory>
#include <string>

#include "app/app.h"
#include "archive/archive.h"
#include "engine/engine.h"
#include "platform/audio.h"
#include "platform/platform.h"
#include "platform/worker.h"

extern "C" {
void kel_page_watch_sound();
void kel_page_no_sound(const char* reason);
}

namespace {

using namespace kel;

// Everything of the run; it lives as long as the page.
struct WebRun {
    // The page has no threads: the background work runs in slices after the frames.
    BackgroundWork work{WorkMode::Slices, false};
    std::unique_ptr<Platform> platform;
    std::unique_ptr<AudioDevice> audio;
    std::unique_ptr<EntrySource> source;
    std::unique_ptr<Engine> engine;
    int64_t frames = 0;
    double longestMs = 0;
};

// The longest frame so far, the first hundred left out (the page and the program still
// warm up then), for whoever watches the page (the speed measurements).
void TimeFrame(WebRun& run, double ms) {
    if (++run.frames <= 100 || ms <= run.longestMs) return;
    run.longestMs = ms;
    EM_ASM(
        {
            if (window.kelStatus) window.kelStatus.longestFrame = $0;
        },
        ms);
}

// One animation frame: the input, the steps due by the browser's clock, one drawing.
void Frame(void* arg) {
    WebRun& run = *static_cast<WebRun*>(arg);
    const double start = emscripten_get_now();
    const bool goesOn = RunFrame(*run.engine, run.platform->Tick());
    TimeFrame(run, emscripten_get_now() - start);
    if (goesOn) return;
    // The last Leave, or a minimise: the page stays, quiet.
    emscripten_cancel_main_loop();
    ShutDown(*run.engine);
    run.platform->AttachWork(nullptr);
    run.platform->AttachAudio(nullptr);
    run.audio.reset();
}

}  // namespace

int main() {
    auto* run = new WebRun;
    std::string error;
    run->platform = CreateBrowserPlatform(error);
    Platform& platform = *run->platform;
    // A browser that gives no sound: the presentation plays silently and says why.
    std::string audioError;
    run->audio = CreateSdlAudioDevice(audioError);
    if (!run->audio) kel_page_no_sound(audioError.c_str());
    platform.AttachAudio(run->audio.get());
    platform.AttachWork(&run->work);
    run->engine = std::make_unique<Engine>(&platform, nullptr);
    if (!StartUp(*run->engine, StartOptions{}, run->source, error)) {
        platform.ShowMessageBox(kWindowTitle, error);
        return 1;
    }
    EM_ASM({
        if (window.kelStatus) window.kelStatus.engine = performance.now();
    });
    if (run->audio) kel_page_watch_sound();
    emscripten_set_main_loop_arg(Frame, run, 0, false);
    return 0;
}
