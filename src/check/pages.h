// Inside the checks: the presentation played in a fresh engine without a platform or
// music, its configuration run and every page of every document laid out with the
// player's own layout, to find the limits an author passes.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "check/check.h"
#include "engine/engine.h"

namespace kel {

class EntrySource;

// A status text met in a tag, measured against the status strip.
struct StatusTextUse {
    std::string entry;
    const char* text = nullptr;  // the entry's text, alive while the walk runs
    const char* at = nullptr;
    std::string status;
};

// A JUMPY without charwidth, whose letters pile up: the value to try is measured in its font.
struct JumpyFontUse {
    std::string entry;
    const char* text = nullptr;
    const char* at = nullptr;
    int32_t font = 0;
};

struct PageWalk {
    EntrySource& source;
    const std::vector<std::string>& documents;  // stored names, in the order they were met
    const std::vector<StatusTextUse>& statusTexts;
    std::vector<DocumentPages>* pages = nullptr;  // receives each document's page starts
    int64_t pictureBudget = kPictureBudgetBytes;  // what the pictures may take at once
    // JUMPYs without charwidth, each measured in its font.
    const std::vector<JumpyFontUse>* jumpyWidths = nullptr;
    const SystemFontsFactory* systemFonts = nullptr;  // none or empty: the system's own
    PictureCache* pictureCache = nullptr;             // none: every picture is decoded
};

// Where the lines of texts begin, each text scanned once however many places are asked
// for, so that a long text with many findings costs its length, not length x findings.
// A text is known by its address: Forget it before its buffer goes.
class LineIndex {
  public:
    // Line and column (from 1, in bytes) of `at` in `text`, counted up to the text's end.
    void Place(const char* text, const char* at, int32_t& line, int32_t& column);
    void Forget(const char* text) { texts_.erase(text); }

  private:
    struct Lines {
        const char* scanned = nullptr;  // everything before this has been looked at
        bool ended = false;             // the text's zero byte was met
        std::vector<const char*> starts;
    };
    std::unordered_map<const char*, Lines> texts_;
};

// A finding placed at `at` in `text` (line and column counted from it).
Finding FindingAt(Severity severity, const std::string& entry, const char* text, const char* at,
                  std::string message);
Finding FindingAt(LineIndex& lines, Severity severity, const std::string& entry, const char* text,
                  const char* at, std::string message);

std::vector<Finding> WalkPages(const PageWalk& walk);

}  // namespace kel
