#include "render/slideshow.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "platform/worker.h"

#include "fixture.h"

namespace kel {
namespace {

using testing::EffectsFixture;
using testing::MakeText;
using testing::Rgb;
using testing::SolidBmp;

constexpr int32_t kFrameMs = 21;

// What SLIDESHOW leaves: the list loaded, the first change due `begin` ms from now.
void StartSlideshow(EffectsFixture& f, const std::string& list, int32_t x, int32_t y, int32_t sizex,
                    int32_t sizey, int32_t delay, int32_t begin) {
    SlideshowState& show = f.engine->slideshow;
    show = SlideshowState{};
    show.text = MakeText(list);
    show.cursor = TextOf(show.text);
    show.x = x;
    show.y = y;
    show.sizex = sizex;
    show.sizey = sizey;
    show.delay = delay;
    show.lastChange = static_cast<int32_t>(static_cast<uint32_t>(begin) + f.Tick() -
                                           static_cast<uint32_t>(delay));
}

// One frame: the clock moves on, then the slideshow draws onto the back buffer, black
// again in and around the box where the tests probe.
void Frame(EffectsFixture& f, bool clear = true) {
    f.SetTick(f.Tick() + kFrameMs);
    const SlideshowState& show = f.engine->slideshow;
    if (clear) {
        FillRect(f.engine->backBuffer, show.x - 32, show.y - 32, show.sizex + 64, show.sizey + 64,
                 0xFF000000u);
    }
    DrawSlideshow(*f.engine);
}

uint32_t Probe(EffectsFixture& f, int32_t x, int32_t y) {
    return Rgb(f.engine->backBuffer.At(x, y));
}

// The red channel that a red slide blended at `level` over black shows.
uint32_t RedAt(int32_t level) {
    if (level >= 256) return 0xFF0000;
    return ((255u * level + 127u) / 255u) << 16;
}

TEST(Slideshow, BeginZeroShowsTheFirstSlideOnceTheTickHasMoved) {
    EffectsFixture f;
    f.source.Put("red.bmp", SolidBmp(10, 10, 0xFF0000));
    StartSlideshow(f, "red.bmp\n", 100, 100, 10, 10, 5000, 0);
    DrawSlideshow(*f.engine);  // the tick has not moved since the command
    EXPECT_FALSE(f.engine->slideshow.slide);
    // Fades in by 8 per call and is opaque from the 32nd call on.
    for (int32_t call = 1; call <= 34; ++call) {
        Frame(f);
        ASSERT_TRUE(f.engine->slideshow.slide);
        EXPECT_EQ(Probe(f, 105, 105), RedAt(8 * call)) << "call " << call;
    }
    EXPECT_EQ(Probe(f, 99, 105), 0u);
    EXPECT_EQ(Probe(f, 110, 105), 0u);
}

TEST(Slideshow, BeginDelaysTheFirstSlide) {
    EffectsFixture f;
    f.source.Put("red.bmp", SolidBmp(10, 10, 0xFF0000));
    const uint32_t start = f.Tick();
    StartSlideshow(f, "red.bmp\n", 100, 100, 10, 10, 5000, 2000);
    while (f.Tick() + kFrameMs <= start + 2000) {
        Frame(f);
        ASSERT_EQ(Probe(f, 105, 105), 0u) << "at " << f.Tick() - start << " ms";
    }
    Frame(f);
    EXPECT_GT(f.Tick() - start, 2000u);
    EXPECT_EQ(Probe(f, 105, 105), RedAt(8));
}

TEST(Slideshow, ThreeSlidesWithoutRepeatFinishAndLeaveTheBoxEmpty) {
    EffectsFixture f;
    f.source.Put("a.bmp", SolidBmp(4, 4, 0x0000FF));
    f.source.Put("b.bmp", SolidBmp(4, 4, 0x00FF00));
    f.source.Put("c.bmp", SolidBmp(4, 4, 0xFF0000));
    // Changes come every delay ms from the previous one; 3 s leave time to become opaque.
    StartSlideshow(f, "a.bmp\nb.bmp\r\nc.bmp", 50, 60, 4, 4, 3000, 0);
    std::vector<uint32_t> shown;  // the colours in the order they were opaque
    bool finished = false;
    int32_t frame = 0;
    for (; frame < 1000 && !finished; ++frame) {
        Frame(f);
        const uint32_t p = Probe(f, 51, 61);
        if ((p == 0x0000FF || p == 0x00FF00 || p == 0xFF0000) &&
            (shown.empty() || shown.back() != p)) {
            shown.push_back(p);
        }
        finished = f.engine->slideshow.finished != 0;
        if (finished) {
            EXPECT_EQ(p, 0u) << "the last slide has faded out before finished";
        }
    }
    ASSERT_TRUE(finished);
    EXPECT_EQ(shown, (std::vector<uint32_t>{0x0000FF, 0x00FF00, 0xFF0000}));
    // The finished report stays and nothing more is shown.
    for (int32_t i = 0; i < 200; ++i) {
        Frame(f);
        ASSERT_EQ(Probe(f, 51, 61), 0u);
        ASSERT_EQ(f.engine->slideshow.finished, 1);
    }
}

TEST(Slideshow, AChangeDuringTheFadeInFadesOutFromTheLevelReached) {
    EffectsFixture f;
    f.source.Put("a.bmp", SolidBmp(4, 4, 0xFF0000));
    f.source.Put("b.bmp", SolidBmp(4, 4, 0x00FF00));
    // 10 calls of 21 ms pass before the next change: the fade-in has reached 80.
    StartSlideshow(f, "a.bmp\nb.bmp\n", 0, 0, 4, 4, 10 * kFrameMs - 1, 0);
    std::vector<int32_t> levels;
    for (int32_t i = 0; i < 24; ++i) {
        Frame(f);
        levels.push_back(f.engine->slideshow.alpha);
    }
    const std::vector<int32_t> expected = {8,  16, 24, 32, 40, 48, 56, 64, 72, 80, 72, 64,
                                           56, 48, 40, 32, 24, 16, 8,  0,  8,  16, 24, 32};
    EXPECT_EQ(levels, expected);
    EXPECT_EQ(Probe(f, 1, 1), ((255u * 32 + 127) / 255) << 8);
}

TEST(Slideshow, RepeatStartsTheListAgain) {
    EffectsFixture f;
    f.source.Put("a.bmp", SolidBmp(2, 2, 0xFF0000));
    StartSlideshow(f, "a.bmp\n", 0, 0, 2, 2, 1000, 0);
    f.engine->slideshow.repeat = 1;
    int32_t appearances = 0;
    bool wasShown = false;
    for (int32_t i = 0; i < 300; ++i) {
        Frame(f);
        const bool shown = Probe(f, 0, 0) != 0;
        if (shown && !wasShown) ++appearances;
        wasShown = shown;
    }
    EXPECT_GE(appearances, 3);
    EXPECT_EQ(f.engine->slideshow.finished, 0);
}

TEST(Slideshow, SlidesAreCentredAndLargeOnesReachBeyondTheBox) {
    EffectsFixture f;
    f.source.Put("big.bmp", SolidBmp(41, 30, 0xFFFFFF));
    f.source.Put("small.bmp", SolidBmp(6, 4, 0xFFFFFF));
    struct Case {
        const char* name;
        int32_t left, top, right, bottom;  // the slide's window rectangle, edges included
    } const cases[] = {
        {"big.bmp", 200 + 10 - 20, 300 + 10 - 15, 200 + 10 - 20 + 40, 300 + 10 - 15 + 29},
        {"small.bmp", 200 + 10 - 3, 300 + 10 - 2, 200 + 10 - 3 + 5, 300 + 10 - 2 + 3},
    };
    for (const Case& c : cases) {
        StartSlideshow(f, std::string(c.name) + "\n", 200, 300, 20, 20, 5000, 0);
        for (int32_t i = 0; i < 33; ++i) Frame(f);
        EXPECT_EQ(Probe(f, c.left, c.top), 0xFFFFFFu) << c.name;
        EXPECT_EQ(Probe(f, c.right, c.bottom), 0xFFFFFFu) << c.name;
        EXPECT_EQ(Probe(f, c.left - 1, c.top), 0u) << c.name;
        EXPECT_EQ(Probe(f, c.right, c.bottom + 1), 0u) << c.name;
    }
}

TEST(Slideshow, DeleteBackgroundFillsTheBoxUnderEachSlide) {
    EffectsFixture f;
    f.source.Put("blue.bmp", SolidBmp(4, 4, 0x0000FF));
    StartSlideshow(f, "blue.bmp\n", 100, 100, 20, 20, 5000, 0);
    f.engine->slideshow.deleteBackground = 1;
    f.engine->slideshow.colour = 0xFF0000;
    Frame(f);
    EXPECT_EQ(Probe(f, 100, 100), 0xFF0000u);
    EXPECT_EQ(Probe(f, 119, 119), 0xFF0000u);
    EXPECT_EQ(Probe(f, 120, 119), 0u);
    EXPECT_EQ(Probe(f, 99, 100), 0u);
    // The slide at level 8 is blended over the red fill, not over black.
    const uint32_t red = (255u * 247 + 127) / 255;
    const uint32_t blue = (255u * 8 + 127) / 255;
    EXPECT_EQ(Probe(f, 110, 110), (red << 16) | blue);
}

TEST(Slideshow, UnloadableLinesShowNothingUntilTheNextChange) {
    EffectsFixture f;
    f.source.Put("a.bmp", SolidBmp(2, 2, 0xFF0000));
    f.source.Put("junk.bmp", std::string("not a picture"));
    StartSlideshow(f, "missing.bmp\n\n   \njunk.bmp\n<tag>\na.bmp\n", 0, 0, 2, 2, 100, 0);
    int32_t firstShown = 0;
    for (int32_t frame = 1; frame <= 100 && firstShown == 0; ++frame) {
        Frame(f);
        if (Probe(f, 0, 0) != 0) firstShown = frame;
    }
    // Five lines take one change each (about 101 ms apart) before a.bmp shows.
    EXPECT_GT(firstShown, 5 * 100 / kFrameMs);
    EXPECT_EQ(Probe(f, 0, 0), RedAt(8));
}

TEST(Slideshow, BadListsAndBoxesNeverCrashOrHang) {
    struct Case {
        const char* list;
        int32_t x, y, sizex, sizey, delay;
    } const cases[] = {
        {"", 0, 0, 10, 10, 0},
        {"\n\n\n", 0, 0, 10, 10, -5},
        {"a.bmp", INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0},
        {"a.bmp\na.bmp", INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
        {"a.bmp\n", -3, -3, 2, 2, 1},
        {"a.bmp\n", 1275, 1020, 30, 30, INT32_MAX},
        {"\"a.bmp\nb", 0, 0, 10, 10, 10},
        {"<a.bmp>", 0, 0, 10, 10, 10},
    };
    for (const Case& c : cases) {
        for (int32_t repeat : {0, 1}) {
            EffectsFixture f;
            f.source.Put("a.bmp", SolidBmp(8, 8, 0x123456));
            StartSlideshow(f, c.list, c.x, c.y, c.sizex, c.sizey, c.delay, 0);
            f.engine->slideshow.repeat = repeat;
            f.engine->slideshow.deleteBackground = 1;
            for (int32_t i = 0; i < 300; ++i) Frame(f, false);
        }
    }
}

}  // namespace
}  // namespace kel

namespace kel {
namespace {

// Counts the loads of each name; the slideshow's decoding thread loads too.
class CountingSource final : public EntrySource {
  public:
    explicit CountingSource(const testing::MemorySource& inner) : inner_(inner) {}
    std::unique_ptr<uint8_t[]> Load(std::string_view name, size_t& size,
                                    size_t extraBytes) const override {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++counts_[std::string(name)];
        }
        return inner_.Load(name, size, extraBytes);
    }
    int Count(const std::string& name) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = counts_.find(name);
        return found == counts_.end() ? 0 : found->second;
    }

  private:
    const testing::MemorySource& inner_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, int> counts_;
};

TEST(Slideshow, TheNextSlideIsDecodedAheadWhileTheCurrentOneShows) {
    EffectsFixture f;
    f.source.Put("red.bmp", SolidBmp(10, 10, 0xFF0000));
    f.source.Put("blue.bmp", SolidBmp(10, 10, 0x0000FF));
    CountingSource counting(f.source);
    f.engine->archive = &counting;
    BackgroundWork work(WorkMode::Thread, true);
    f.engine->work = &work;
    StartSlideshow(f, "red.bmp\r\nblue.bmp\r\n", 100, 100, 10, 10, 3000, 0);
    Frame(f);
    SlideshowState& show = f.engine->slideshow;
    ASSERT_TRUE(show.slide);
    ASSERT_TRUE(show.next) << "the second line is on its way";
    EXPECT_STREQ(show.nextName, "blue.bmp");
    show.next.Finish();
    EXPECT_EQ(counting.Count("blue.bmp"), 1);

    int frames = 0;
    while (Probe(f, 105, 105) != 0x0000FF && frames < 400) {
        Frame(f);
        ++frames;
    }
    EXPECT_EQ(Probe(f, 105, 105), 0x0000FFu) << "the blue slide never came";
    // Both taken from the decoding thread: the change itself loaded nothing.
    EXPECT_EQ(counting.Count("red.bmp"), 1);
    EXPECT_EQ(counting.Count("blue.bmp"), 1);
    EXPECT_FALSE(show.next) << "nothing follows the last line without repeat";
    f.engine->slideshow = SlideshowState{};  // before the counting source goes
}

std::vector<std::string> failuresNamed;

void NoteFailure(Engine&, std::string_view entry, std::string_view why) {
    failuresNamed.push_back(std::string(entry) + ": " + std::string(why));
}

TEST(Slideshow, ALineDecodedAheadThatFailsIsNamedWithItsReasonAndSkipped) {
    EffectsFixture f;
    f.source.Put("red.bmp", SolidBmp(10, 10, 0xFF0000));
    f.source.Put("broken.bmp", std::string("BM not a picture"));
    CountingSource counting(f.source);
    f.engine->archive = &counting;
    BackgroundWork work(WorkMode::Thread, true);
    f.engine->work = &work;
    failuresNamed.clear();
    f.engine->loadFailure = NoteFailure;
    StartSlideshow(f, "red.bmp\r\nbroken.bmp\r\n", 100, 100, 10, 10, 300, 0);
    for (int i = 0; i < 200; ++i) Frame(f);
    // The reason comes with the decode done ahead: the change does not decode it again.
    EXPECT_EQ(counting.Count("broken.bmp"), 1);
    ASSERT_EQ(failuresNamed.size(), 1u);
    EXPECT_EQ(failuresNamed[0].rfind("broken.bmp: not a PNG", 0), 0u) << failuresNamed[0];
    EXPECT_FALSE(f.engine->slideshow.slide) << "the red slide faded out, nothing took its place";
    f.engine->slideshow = SlideshowState{};
}

}  // namespace
}  // namespace kel

namespace kel {
namespace {

// A pattern as SDL_image's encoders write it, PNG or JPEG.
std::string Encoded(int32_t w, int32_t h, uint32_t seed, bool jpeg) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    for (int32_t y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch);
        for (int32_t x = 0; x < w; ++x) {
            row[x] = 0xFF000000u | (uint32_t(x * 7) ^ seed) << 16 | uint32_t(y * 5) << 8 | seed;
        }
    }
    std::string bytes(size_t(w) * size_t(h) * 4 + 4096, '\0');
    SDL_RWops* rw = SDL_RWFromMem(bytes.data(), static_cast<int>(bytes.size()));
    const int ok = jpeg ? IMG_SaveJPG_RW(s, rw, 0, 90) : IMG_SavePNG_RW(s, rw, 0);
    bytes.resize(ok == 0 ? size_t(SDL_RWtell(rw)) : 0);
    SDL_RWclose(rw);
    SDL_FreeSurface(s);
    return bytes;
}

struct WorkCase {
    const char* name;
    WorkMode mode;
};
const WorkCase kWorkCases[] = {{"thread", WorkMode::Thread}, {"slices", WorkMode::Slices}};

constexpr int32_t kBoxX = 20, kBoxY = 30, kBoxW = 80, kBoxH = 60;

void PutSlides(testing::MemorySource& source) {
    source.Put("a.png", Encoded(90, 50, 0x31, false));
    source.Put("b.jpg", Encoded(60, 70, 0x5A, true));
    source.Put("c.bmp", testing::MakeBmp(30, 20, [](int32_t x, int32_t y) {
                   return static_cast<uint32_t>(x * 0x0A0B0C + y * 0x030201);
               }));
    const std::string png = Encoded(40, 40, 0x77, false);
    source.Put("cut.png", png.substr(0, png.size() / 2));
}

// The box and a margin around it after each frame of the list shown with `work` (none:
// decoded on the frame), slices given between frames.
std::vector<std::vector<uint32_t>> FramesOf(BackgroundWork* work, const std::string& list,
                                            int frames) {
    EffectsFixture f;
    PutSlides(f.source);
    f.engine->work = work;
    StartSlideshow(f, list, kBoxX, kBoxY, kBoxW, kBoxH, 700, 0);
    f.engine->slideshow.repeat = 1;
    f.engine->slideshow.deleteBackground = 1;
    f.engine->slideshow.colour = 0x203040;
    std::vector<std::vector<uint32_t>> shown;
    for (int i = 0; i < frames; ++i) {
        Frame(f);
        if (work) work->RunSlices(std::chrono::milliseconds(1));
        std::vector<uint32_t> box;
        for (int32_t y = kBoxY - 10; y < kBoxY + kBoxH + 10; ++y) {
            for (int32_t x = kBoxX - 10; x < kBoxX + kBoxW + 10; ++x) {
                box.push_back(Rgb(f.engine->backBuffer.At(x, y)));
            }
        }
        shown.push_back(std::move(box));
    }
    f.engine->slideshow = SlideshowState{};
    return shown;
}

TEST(Slideshow, SlicesAndAThreadShowTheFramesOfDecodingOnTheFrame) {
    const std::string list = "a.png\nb.jpg\ncut.png\nmissing.png\nc.bmp\n";
    const auto reference = FramesOf(nullptr, list, 400);
    // Every picture showed: the list went round.
    EXPECT_NE(reference[60], reference[0]);
    for (const WorkCase& c : kWorkCases) {
        SCOPED_TRACE(c.name);
        BackgroundWork work(c.mode, true);  // a virtual clock: a change waits for its picture
        const auto frames = FramesOf(&work, list, 400);
        ASSERT_EQ(frames.size(), reference.size());
        for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], reference[i]) << i;
    }
}

TEST(Slideshow, AChangePutsItselfOffUntilItsPictureIsDecoded) {
    EffectsFixture f;
    f.source.Put("big.png", Encoded(400, 300, 0x10, false));
    BackgroundWork work(WorkMode::Slices, false);  // a real clock: nobody waits
    f.engine->work = &work;
    StartSlideshow(f, "big.png\n", kBoxX, kBoxY, kBoxW, kBoxH, 5000, 0);
    SlideshowState& show = f.engine->slideshow;
    // Due at once, but no slice has been given: the frames neither decode nor show it.
    for (int i = 0; i < 5; ++i) {
        Frame(f);
        EXPECT_FALSE(show.slide);
        EXPECT_EQ(show.awaiting, 1);
        EXPECT_EQ(work.Pending(), 1u);
    }
    int slices = 0;
    while (work.Pending() > 0 && slices < 100000) {
        work.RunSlices(std::chrono::microseconds(50));
        ++slices;
    }
    EXPECT_GT(slices, 10) << "a 400 x 300 PNG in slices of 50 microseconds";
    Frame(f);
    ASSERT_TRUE(show.slide);
    EXPECT_EQ(show.awaiting, 0);
    EXPECT_EQ(show.alpha, 8);
    EXPECT_EQ(show.slideWidth, 400);
    f.engine->slideshow = SlideshowState{};
}

TEST(Slideshow, DamagedPicturesComeToNothingWhateverTheWork) {
    const std::string png = Encoded(120, 90, 0x22, false);
    const std::string jpeg = Encoded(120, 90, 0x44, true);
    for (const WorkCase& c : kWorkCases) {
        for (const bool waits : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (waits ? ", waited for" : ", not waited for"));
            EffectsFixture f;
            std::string list;
            int n = 0;
            for (const std::string* bytes : {&png, &jpeg}) {
                for (const size_t keep :
                     {size_t{3}, size_t{70}, bytes->size() / 2, bytes->size() - 20}) {
                    std::string name = std::to_string(n++);
                    name += bytes == &png ? "d.png" : "d.jpg";
                    f.source.Put(name, bytes->substr(0, keep));
                    list += name + "\n";
                }
                std::string spoilt = *bytes;
                for (size_t i = 200; i < spoilt.size(); i += 97) spoilt[i] = char(spoilt[i] ^ 0x5A);
                std::string name = std::to_string(n++);
                name += bytes == &png ? "s.png" : "s.jpg";
                f.source.Put(name, spoilt);
                list += name + "\n";
            }
            BackgroundWork work(c.mode, waits);
            f.engine->work = &work;
            StartSlideshow(f, list, kBoxX, kBoxY, kBoxW, kBoxH, 50, 0);
            SlideshowState& show = f.engine->slideshow;
            // A thread not waited for may be held back by a loaded machine: after 2,000
            // frames each further one gives it a millisecond, for half a minute at most.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            for (int i = 0; !show.finished; ++i) {
                if (i >= 2000 && std::chrono::steady_clock::now() > deadline) break;
                Frame(f);
                work.RunSlices(std::chrono::milliseconds(1));
                if (i >= 2000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(show.finished, 1) << "the list came to its end";
            f.engine->slideshow = SlideshowState{};
            EXPECT_EQ(work.Pending(), 0u);
        }
    }
}

}  // namespace
}  // namespace kel

namespace kel {
namespace {

TEST(Slideshow, StepsAdvanceAndDrawsOnlyDraw) {
    EffectsFixture f;
    f.source.Put("red.bmp", SolidBmp(10, 10, 0xFF0000));
    StartSlideshow(f, "red.bmp\n", 100, 100, 10, 10, 5000, 0);
    SlideshowState& show = f.engine->slideshow;
    for (int32_t step = 1; step <= 5; ++step) {
        f.SetTick(f.Tick() + kFrameMs);
        StepSlideshow(*f.engine, SlideshowUse::Layer);
    }
    EXPECT_EQ(show.alpha, 40) << "the fade follows the steps, drawn or not";
    for (int draw = 0; draw < 4; ++draw) {
        FillRect(f.engine->backBuffer, 90, 90, 40, 40, 0xFF000000u);
        DrawSlideshowLayer(*f.engine);
        EXPECT_EQ(Probe(f, 105, 105), RedAt(40));
        EXPECT_FALSE(SlideshowChanged(*f.engine));
    }
    EXPECT_EQ(show.alpha, 40);
    f.SetTick(f.Tick() + kFrameMs);
    StepSlideshow(*f.engine, SlideshowUse::Layer);
    EXPECT_TRUE(SlideshowChanged(*f.engine));
}

// The scroller's backdrop and the layer each step once a frame: the fades run at twice the
// rate, and each draw shows the level its own step left.
TEST(Slideshow, TheBackdropAndTheLayerShowTheirOwnSteps) {
    EffectsFixture f;
    f.source.Put("a.bmp", SolidBmp(10, 10, 0xFF0000));
    f.source.Put("b.bmp", SolidBmp(10, 10, 0xFF0000));
    StartSlideshow(f, "a.bmp\nb.bmp\n", 100, 100, 10, 10, 600, 0);
    Surface backdrop = CreateDibSurface(200, 200);
    SlideshowState& show = f.engine->slideshow;
    int changes = 0;
    const Surface* last = nullptr;
    for (int frame = 1; frame <= 120; ++frame) {
        f.SetTick(f.Tick() + kFrameMs);
        StepSlideshow(*f.engine, SlideshowUse::Backdrop);
        const int32_t backdropLevel = show.alpha;
        StepSlideshow(*f.engine, SlideshowUse::Layer);
        const int32_t layerLevel = show.alpha;
        // A slide the layer's step let go of is never drawn by the backdrop: it was at 0.
        FillRect(backdrop, 0, 0, 200, 200, 0xFF000000u);
        FillRect(f.engine->backBuffer, 90, 90, 40, 40, 0xFF000000u);
        DrawSlideshow(*f.engine, backdrop, SlideshowUse::Backdrop);
        DrawSlideshowLayer(*f.engine);
        if (show.slide && show.slide.get() != last) {
            ++changes;
            last = show.slide.get();
        }
        if (!show.slide) continue;
        if (backdropLevel > 0 && show.backdrop.serial == show.slideSerial) {
            ASSERT_EQ(Rgb(backdrop.At(105, 105)), RedAt(backdropLevel)) << "frame " << frame;
        }
        ASSERT_EQ(Probe(f, 105, 105), RedAt(layerLevel)) << "frame " << frame;
        if (frame <= 16) {
            EXPECT_EQ(layerLevel, 16 * frame);
        }
    }
    EXPECT_EQ(changes, 2);
}

// fit: a slide larger than its box is scaled into it, shape kept and centred, once as it is
// decoded (on the frame thread, ahead on a worker thread, or ahead in slices); without the
// flag it reaches past the box; damaged pictures before it in the list show nothing.
TEST(Slideshow, FitScalesLargerSlidesIntoTheBox) {
    enum class Work { None, Thread, Slices };
    for (const Work mode : {Work::None, Work::Thread, Work::Slices}) {
        for (const bool fit : {false, true}) {
            SCOPED_TRACE(std::string(fit ? "fit" : "as it is") + ", work " +
                         std::to_string(static_cast<int>(mode)));
            EffectsFixture f;
            f.source.Put("wide.bmp", SolidBmp(400, 100, 0xFF0000));
            f.source.Put("bad.png", "\x89PNG\r\n\x1a\n not really");
            f.source.Put("junk.jpg", "\xFF\xD8\xFF\xE0 junk");
            std::unique_ptr<BackgroundWork> work;
            if (mode != Work::None) {
                work = std::make_unique<BackgroundWork>(
                    mode == Work::Thread ? WorkMode::Thread : WorkMode::Slices, true);
                f.engine->work = work.get();
            }
            StartSlideshow(f, "bad.png\njunk.jpg\nwide.bmp\n", 300, 300, 200, 200, 60, 0);
            f.engine->slideshow.fit = fit;
            for (int i = 0; i < 100 && !f.engine->slideshow.slide; ++i) {
                Frame(f);
                if (work) work->RunSlices(std::chrono::microseconds(50));
            }
            ASSERT_NE(f.engine->slideshow.slide, nullptr);
            f.engine->slideshow.delay = 1000000;  // it stays, and fades in whole
            for (int i = 0; i < 40; ++i) Frame(f);
            if (fit) {
                EXPECT_EQ(f.engine->slideshow.slideWidth, 200);
                EXPECT_EQ(f.engine->slideshow.slideHeight, 50);
                EXPECT_EQ(Probe(f, 300, 375), 0xFF0000u);  // box's left edge, its middle rows
                EXPECT_EQ(Probe(f, 499, 424), 0xFF0000u);
                EXPECT_EQ(Probe(f, 299, 400), 0u);  // nothing past the box
                EXPECT_EQ(Probe(f, 400, 374), 0u);  // nor above the scaled slide
            } else {
                EXPECT_EQ(f.engine->slideshow.slideWidth, 400);
                EXPECT_EQ(Probe(f, 250, 400), 0xFF0000u);  // 100 pixels past each side
            }
            f.engine->slideshow = SlideshowState{};  // before the work goes
        }
    }
}

}  // namespace
}  // namespace kel
