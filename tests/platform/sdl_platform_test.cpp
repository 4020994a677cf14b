/*
 * Drives the SDL platform the way the program does: input goes into SDL's own event queue and
 * comes back out through PollEvent as platform events. The key table needs no window, so it calls
 * the translation directly. The other tests share a fixture that creates the platform, opens a
 * window and empties the queue first, so the events a test reads can be matched by index to the
 * ones it pushed. The last test covers timing, presenting and closing the window.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <ctime>

#include "platform/platform.h"

namespace kel {
namespace {

// SDL names letters by their lower-case character, so SDLK_a is 0x61 and has to become 0x41.
// Several keys may share one code: Return and the keypad's Enter both give 0x0D. Zero means that a
// key has no code.
TEST(VirtualKeys, ScriptsNameKeysByTheirWindowsCodes) {
    struct Case {
        SDL_Keycode sdl;
        int32_t vk;
    };
    const Case cases[] = {
        {SDLK_a, 0x41},         {SDLK_m, 0x4D},         {SDLK_z, 0x5A},
        {SDLK_0, 0x30},         {SDLK_9, 0x39},         {SDLK_F1, 0x70},
        {SDLK_F10, 0x79},       {SDLK_F12, 0x7B},       {SDLK_LEFT, 0x25},
        {SDLK_UP, 0x26},        {SDLK_RIGHT, 39},       {SDLK_DOWN, 0x28},
        {SDLK_SPACE, 0x20},     {SDLK_RETURN, 0x0D},    {SDLK_KP_ENTER, 0x0D},
        {SDLK_ESCAPE, 0x1B},    {SDLK_BACKSPACE, 8},    {SDLK_TAB, 9},
        {SDLK_PAGEUP, 0x21},    {SDLK_PAGEDOWN, 0x22},  {SDLK_HOME, 0x24},
        {SDLK_END, 0x23},       {SDLK_INSERT, 0x2D},    {SDLK_DELETE, 0x2E},
        {SDLK_KP_0, 0x60},      {SDLK_KP_1, 0x61},      {SDLK_KP_9, 0x69},
        {SDLK_KP_PLUS, 0x6B},   {SDLK_KP_MINUS, 0x6D},  {SDLK_KP_MULTIPLY, 0x6A},
        {SDLK_KP_DIVIDE, 0x6F}, {SDLK_KP_PERIOD, 0x6E}, {SDLK_LSHIFT, 0x10},
        {SDLK_RCTRL, 0x11},     {SDLK_COMMA, 0xBC},     {SDLK_UNKNOWN, 0},
        {SDLK_F13, 0},          {SDLK_MENU, 0},         {SDLK_LGUI, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VirtualKeyFromSdl(c.sdl), c.vk) << SDL_GetKeyName(c.sdl);
    }
}

// Runs over SDL's dummy video driver, which needs no display.
class SdlPlatformTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // SDL picks its video driver when the video subsystem starts, so the hint has to be set
        // before the platform is created.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        std::string error;
        platform = CreateSdlPlatform(error);
        ASSERT_TRUE(platform) << error;
        ASSERT_TRUE(platform->CreateWindow(WindowStyle::Captioned));
        PlatformEvent drained;
        // Opening a window can queue window events of its own. Left in the queue, they would shift
        // the indexes the tests check.
        while (platform->PollEvent(drained)) {
        }
    }

    // SDL_PushEvent copies the event, so a local one is enough. The scancode stays zero, so the
    // translation has only the key symbol and the modifiers to go by.
    static void PushKey(SDL_Keycode sym, Uint16 mod) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
    }

    // Reads until PollEvent returns false. An SDL event with no counterpart must be passed over
    // inside PollEvent rather than end the loop, or the events queued behind it would be missing
    // here.
    std::vector<PlatformEvent> Poll() {
        std::vector<PlatformEvent> events;
        PlatformEvent event;
        while (platform->PollEvent(event)) events.push_back(event);
        return events;
    }

    std::unique_ptr<Platform> platform;
};

TEST_F(SdlPlatformTest, KeysAndTheAcceleratorCommand) {
    PushKey(SDLK_RIGHT, KMOD_NONE);
    PushKey(SDLK_SLASH, KMOD_LALT);
    PushKey(SDLK_QUESTION, KMOD_RALT | KMOD_LSHIFT);
    PushKey(SDLK_x, KMOD_LALT);  // a system key: not a key press
    PushKey(SDLK_a, KMOD_LSHIFT);
    PushKey(SDLK_F13, KMOD_NONE);  // no code for it
    const auto events = Poll();
    // Six keys go in and four events come out: Right, the help command twice, and A. Either Alt
    // key works for the command, and Shift leaves the code of A at 0x41.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, EventKind::Key);
    EXPECT_EQ(events[0].key, 39);
    for (int i : {1, 2}) {
        EXPECT_EQ(events[i].kind, EventKind::Command);
        EXPECT_EQ(events[i].command, kCommandHelp);
    }
    EXPECT_EQ(events[3].kind, EventKind::Key);
    EXPECT_EQ(events[3].key, 0x41);
}

TEST_F(SdlPlatformTest, MouseButtonsWindowStatesAndQuit) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 640;
    e.motion.y = 512;
    SDL_PushEvent(&e);
    for (Uint8 button : {SDL_BUTTON_LEFT, SDL_BUTTON_MIDDLE, SDL_BUTTON_RIGHT}) {
        // SDL_Event is a union, so it is cleared before each reuse to keep fields of the previous
        // kind from showing through.
        e = {};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = button;
        e.button.x = 10;
        e.button.y = 20;
        SDL_PushEvent(&e);
    }
    for (Uint8 state : {SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_RESTORED,
                        SDL_WINDOWEVENT_MAXIMIZED, SDL_WINDOWEVENT_EXPOSED}) {
        e = {};
        e.type = SDL_WINDOWEVENT;
        e.window.event = state;
        SDL_PushEvent(&e);
    }
    e = {};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);

    const auto events = Poll();
    const EventKind expected[] = {
        EventKind::MouseMove, EventKind::LeftButton, EventKind::RightButton, EventKind::Minimised,
        EventKind::Restored,  EventKind::Maximised,  EventKind::Quit};
    // Nine SDL events give seven: the middle button and the exposed window produce none. A wrong
    // count stops the test here, before the indexing below.
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].kind, expected[i]) << i;
    // Mouse positions arrive in frame coordinates, whatever size the window got.
    const ScreenRect window = PlaceWindow(platform->UsableArea(), {}, 1);
    // Rebuilds the view from the size PlaceWindow gives without borders at scale 1, with one pixel
    // per window point. Event 2 is the right button, since the middle one left no entry.
    const WindowView view{window.width, window.height, window.width, window.height};
    int32_t x = 0;
    int32_t y = 0;
    ASSERT_TRUE(WindowToFrame(view, 640, 512, x, y));
    EXPECT_EQ(events[0].x, x);
    EXPECT_EQ(events[0].y, y);
    ASSERT_TRUE(WindowToFrame(view, 10, 20, x, y));
    EXPECT_EQ(events[2].x, x);
    EXPECT_EQ(events[2].y, y);
}

TEST_F(SdlPlatformTest, SleepsUntilTheFrameIsDue) {
    const uint32_t start = platform->Tick();
    // On POSIX systems std::clock counts processor time while Tick follows elapsed time. A wait
    // that spins would use about 100 ms of both; one that sleeps uses almost no processor time.
    const std::clock_t cpuStart = std::clock();
    platform->WaitForFrame(start + 100);
    const double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    // One millisecond of slack allows for tick rounding. The unsigned difference stays right even
    // if the counter wraps during the wait.
    EXPECT_GE(platform->Tick() - start, 99u);
    EXPECT_LT(cpuMs, 50.0) << "the wait kept a core busy";
    platform->WaitForFrame(start);  // already due: returns at once
    std::vector<uint32_t> frame(static_cast<size_t>(kClientWidth) * kClientHeight, 0xFF336699u);
    platform->Present({frame.data(), kClientWidth, kClientHeight, kClientWidth});
    platform->Present({nullptr, kClientWidth, kClientHeight, kClientWidth});
    // Present gives no result to check here, so the test asks only that the window is still open
    // after a full frame and one with a null pixel pointer.
    EXPECT_TRUE(platform->WindowOpen());
    platform->DestroyWindow();
    EXPECT_FALSE(platform->WindowOpen());
}

}  // namespace
}  // namespace kel
