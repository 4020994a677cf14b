#include "render/jumpy.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/text.h"
#include "render/style.h"
#include "tag/tag.h"

namespace kel {

namespace {

// A letter is at most this long; the zero that ends the text stops decoding sooner.
constexpr size_t kMaxLetterBytes = 4;

// Float to int truncating toward zero; far-away or non-finite values are pinned to a
// range every clipping drawing call rejects, as a plain cast would be undefined.
int32_t TruncToInt(float value) {
    constexpr float kLimit = 1 << 30;
    if (std::isnan(value)) return -(1 << 30);
    if (value >= kLimit) return 1 << 30;
    if (value <= -kLimit) return -(1 << 30);
    return static_cast<int32_t>(value);
}

// The resting line of the box, y + sizey, without int overflow.
float RestingLine(const JumpyState& state) {
    return static_cast<float>(int64_t{state.y} + state.sizey);
}

void ReadJumpyTag(Engine& engine, JumpyState& state) {
    const char* tag = state.cursor;
    LastString& last = engine.lastString;
    state.speed = static_cast<int16_t>(
        ReadAttribute(tag, "speed", state.speed, AttributeKind::Integer, last));
    state.gforce = ReadAttribute(tag, "gforce", state.gforce, AttributeKind::Integer, last);
    state.charwidth = static_cast<int16_t>(
        ReadAttribute(tag, "charwidth", state.charwidth, AttributeKind::Integer, last));
    state.font =
        static_cast<int16_t>(ReadAttribute(tag, "font", state.font, AttributeKind::Integer, last));
    state.colour = ReadAttribute(tag, "color", state.colour, AttributeKind::Colour, last);
    state.cursor = SkipTag(tag);
}

void ReleaseStep(Engine& engine) {
    JumpyState& state = engine.jumpy;
    if (state.countdown > 0) {
        state.countdown = static_cast<int16_t>(state.countdown - state.speed);
        return;
    }
    if (*state.cursor == '<') {
        ReadJumpyTag(engine, state);
    } else if (*state.cursor != 0) {  // an empty text has nothing to release
        const int32_t inFlight = LettersInFlight(engine);
        // All 512 entries in flight: the release is skipped and the letter waits its turn.
        if (inFlight < kLetterTableSize) {
            // One letter a release: a multi-byte letter of a UTF-8 text goes as one.
            const Letter letter = DecodeLetter(state.cursor, kMaxLetterBytes, state.encoding);
            engine.letterTable[inFlight] = ReleaseLetter(state, letter.codePoint);
            state.cursor += letter.length;
        }
    }
    if (*state.cursor == 0) state.cursor = TextOf(state.text);
    state.countdown = static_cast<int16_t>(state.charwidth - state.speed);
}

void RemoveLetter(Engine& engine, int32_t index, int32_t inFlight) {
    auto& table = engine.letterTable;
    for (int32_t i = index; i + 1 < inFlight; ++i) table[i] = table[i + 1];
    table[inFlight - 1] = JumpyLetter{};
}

}  // namespace

JumpyLetter ReleaseLetter(const JumpyState& state, char32_t character) {
    JumpyLetter letter;
    letter.character = character;
    letter.font = state.font;
    letter.colour = state.colour;
    letter.x = static_cast<float>(state.sizex);
    letter.height = kJumpyReleaseHeight;
    letter.vy = kJumpyReleaseVelocity;
    letter.accel = -(kJumpyGravity / static_cast<float>(state.gforce));
    return letter;
}

bool MoveLetter(JumpyLetter& letter, const JumpyState& state, const Surface* background) {
    letter.x = letter.x - static_cast<float>(state.speed);
    letter.height = letter.height + letter.vy;
    const float wx = static_cast<float>(state.x) + letter.x;
    const float zone = static_cast<float>(state.gforcex);

    if (letter.height <= 0.0f && letter.vy < 0.0f) {
        letter.vy = wx <= zone ? kJumpyLeftHop : kJumpyRightHop;
    }

    if (background != nullptr && wx < zone && letter.vy < 0.0f && wx > 0.0f &&
        wx < static_cast<float>(kClientWidth)) {
        const float row = RestingLine(state) - letter.height;
        if (row > static_cast<float>(state.y) && row < static_cast<float>(kClientHeight)) {
            const int32_t column = TruncToInt(wx);
            const int64_t pixelRow =
                int64_t{TruncToInt(static_cast<float>(state.y) - letter.height)} + state.sizey;
            // The row can lie above the surface when the box starts above the window.
            if (pixelRow >= 0 && pixelRow < background->height && column < background->width &&
                background->At(column, static_cast<int32_t>(pixelRow)) != kJumpyClearPixel) {
                letter.vy = kJumpyLeftHop;
            }
        }
    }

    if (wx < zone) {
        // gforce 0 gives an infinite pull: such a letter is gone the moment it feels it.
        if (!std::isfinite(letter.accel)) return false;
        letter.vy = letter.vy + letter.accel;
    } else {
        letter.vy = letter.vy - kJumpyRightGravity;
    }

    return !(wx < static_cast<float>(int64_t{state.x} - state.charwidth));
}

LetterPoint LetterPosition(const JumpyLetter& letter, const JumpyState& state) {
    return {TruncToInt(static_cast<float>(state.x) + letter.x),
            TruncToInt(RestingLine(state) - letter.height)};
}

int32_t LettersInFlight(const Engine& engine) {
    int32_t count = 0;
    while (count < kLetterTableSize && engine.letterTable[count].character != 0) ++count;
    return count;
}

void StepJumpyText(Engine& engine) {
    JumpyState& state = engine.jumpy;
    engine.shownLetterCount = 0;
    if (!state.text) return;
    if (state.cursor == nullptr) state.cursor = TextOf(state.text);
    ReleaseStep(engine);

    const Surface* background =
        engine.backgroundSurface.HasPixels() ? &engine.backgroundSurface : nullptr;
    int32_t inFlight = LettersInFlight(engine);
    for (int32_t i = 0; i < inFlight;) {
        JumpyLetter& letter = engine.letterTable[i];
        // Shown where it was before this step's move, also in the step that removes it.
        const LetterPoint at = LetterPosition(letter, state);
        engine.shownLetters[engine.shownLetterCount++] = {at.x, at.y, letter.character, letter.font,
                                                          letter.colour};
        if (MoveLetter(letter, state, background)) {
            ++i;
        } else {
            RemoveLetter(engine, i, inFlight);
            --inFlight;
        }
    }
}

void DrawJumpyText(Engine& engine, Surface& target) {
    if (!engine.jumpy.text) return;
    SetTextAlign(target, TextAlign::Baseline);
    const int32_t count = std::min(engine.shownLetterCount, kLetterTableSize);
    for (int32_t i = 0; i < count; ++i) {
        const ShownLetter& letter = engine.shownLetters[i];
        SelectStyleFont(engine, target, letter.font, StyleRecord::SurfaceOnly);
        SetStyleColour(engine, target, static_cast<uint32_t>(letter.colour),
                       StyleRecord::SurfaceOnly);
        TextOutLetter(target, letter.x, letter.y, letter.character);
    }
}

void DrawJumpyText(Engine& engine) {
    DrawJumpyText(engine, engine.backBuffer);
}

}  // namespace kel
