// The command interpreter: one tag at a time, whole scripts, and the timed script
// that steps one line every `delay` frames.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "tag/tag.h"

namespace kel {

// Executes the tag whose '<' is at `tag`. Inline mode is the article layout's call
// for a tag in the page text; `wordBuffer`, `wordsPlaced` and `pendingLength` are its
// words, used only by BUTTON there. Pictures are recorded in `resources`.
// The texts a command keeps (captions, status texts, TIME's) are in `encoding`, the
// encoding of the text the tag stands in; inline, that is the current document's.
void RunCommand(Engine& engine, const char* tag, bool inlineMode, WordEntry* wordBuffer,
                int32_t wordsPlaced, int32_t* pendingLength, ResourceTable& resources,
                TextEncoding encoding = TextEncoding::Windows1252);
// True when the tag, met again by a forced layout pass of a page already shown, writes
// only to the PageSurface and the pass's own state (the running style, the pen, the
// captions' places), the same way each time. Tags such as CLS, PAUSE or SETENGINE act
// on every pass.
bool OnlyLaysOutAgain(const char* tag);

// A script's call: not inline.
void RunCommand(Engine& engine, const char* tag, ResourceTable& resources,
                TextEncoding encoding = TextEncoding::Windows1252);

// Runs the first tag of every line that begins with '<'. 0 without text, else 1.
int32_t RunScriptText(Engine& engine, const char* text,
                      TextEncoding encoding = TextEncoding::Windows1252);

// One step of the timed script; called first in every frame.
void StepTimedScript(Engine& engine);

// ReadAttribute over the engine's LastString.
inline int32_t ReadAttribute(Engine& engine, const char* tag, const char* name,
                             int32_t defaultValue, AttributeKind kind) {
    return ReadAttribute(tag, name, defaultValue, kind, engine.lastString);
}

}  // namespace kel
