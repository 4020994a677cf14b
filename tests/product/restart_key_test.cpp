// Ctrl+R in a window asks for a restart instead of reaching the presentation as a key.
#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "platform/platform.h"

namespace kel {
namespace {

// Pushes made-up key presses into SDL's queue and reads them back through the platform's
// PollEvent, matching results to table rows by position. The window is created and the queue
// drained before the first press is pushed.
TEST(RestartKey, CtrlRIsTheRestartCommandOtherKeysStayKeys) {
    // SDL's dummy video driver needs no display.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    std::string error;
    const std::unique_ptr<Platform> platform = CreateSdlPlatform(error);
    ASSERT_TRUE(platform) << error;
    ASSERT_TRUE(platform->CreateWindow(WindowStyle::Captioned));
    PlatformEvent event;
    // Events left from creating the window would shift the results against the rows.
    while (platform->PollEvent(event)) {
    }
    struct Case {
        SDL_Keycode sym;
        Uint16 mod;
        EventKind kind;
        // Letter keys are expected as capitals: SDLK_r is 0x72, the key 0x52.
        int32_t key;
        int32_t command;
    };
    const Case cases[] = {
        {SDLK_r, KMOD_LCTRL, EventKind::Command, 0, kCommandRestart},
        {SDLK_r, KMOD_RCTRL | KMOD_LSHIFT, EventKind::Command, 0, kCommandRestart},
        {SDLK_r, KMOD_NONE, EventKind::Key, 0x52, 0},
        {SDLK_s, KMOD_LCTRL, EventKind::Key, 0x53, 0},
    };
    for (const Case& c : cases) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = c.sym;
        e.key.keysym.mod = c.mod;
        SDL_PushEvent(&e);
    }
    std::vector<PlatformEvent> events;
    while (platform->PollEvent(event)) events.push_back(event);
    // The loop indexes `cases` by event, so the counts must agree first.
    ASSERT_EQ(events.size(), std::size(cases));
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].kind, cases[i].kind);
        // Only the field that belongs to the kind is compared.
        if (cases[i].kind == EventKind::Key) {
            EXPECT_EQ(events[i].key, cases[i].key);
        } else {
            EXPECT_EQ(events[i].command, cases[i].command);
        }
    }
    platform->DestroyWindow();
}

}  // namespace
}  // namespace kel
