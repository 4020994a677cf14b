// Arbitrary text as configuration script, document and timed script: every command
// with whatever attributes the bytes hold. Every entry name loads the input itself,
// so SCRIPT, SCROLL, JUMPY, SLIDESHOW, ADDFONT and IMAGE all get something to chew.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "archive/archive.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "script/document.h"
#include "script/script.h"
#include "tag/tag.h"
#include "tests/support/entries.h"

using kel::testing::EchoSource;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    kel::HeadlessPlatform platform;
    EchoSource source(data, size);
    auto engine = std::make_unique<kel::Engine>(&platform, &source);
    kel::Engine& e = *engine;
    e.pageSurface = kel::CreateDibSurface(64, 64);

    kel::TextBuffer config = kel::LoadText(e, "config.txt");
    kel::RunScriptText(e, kel::TextOf(config));
    kel::OpenDocument(e, "doc.txt", 0);
    for (int pass = 0; pass < 2; ++pass) {
        kel::Document* document = kel::CurrentDocument(e);
        if (!document) break;
        int32_t pending = 0;
        for (const char* p = document->pages[0].start; *p; ++p) {
            if (*p != '<') continue;
            kel::RunCommand(e, p, true, e.wordBuffer.data(), 0, &pending, *document->resources);
            // A command may replace or pop the document; stop walking its text then.
            if (kel::CurrentDocument(e) != document) break;
        }
        if (kel::CurrentDocument(e) == document) document->laidOut = 1;
    }
    kel::RunCommand(e, "<SCRIPT text=timed.txt delay=1>", *e.globalResources);
    for (int frame = 0; frame < 64; ++frame) {
        e.slideshow.finished = frame & 1;
        kel::StepTimedScript(e);
    }
    kel::PopAllDocuments(e);
    return 0;
}
