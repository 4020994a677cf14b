// Inside the checks: the presentation played in a fresh engine without a platform or
// music, its configuration run and every page of every document laid out with the
// player's own layout, to find the limits an author passes.
#pragma once

#include <string>
#include <vector>

#include "check/check.h"

namespace kel {

class EntrySource;

// A status text met in a tag, measured against the status strip.
struct StatusTextUse {
    std::string entry;
    const char* text = nullptr;  // the entry's text, alive while the walk runs
    const char* at = nullptr;
    std::string status;
};

struct PageWalk {
    EntrySource& source;
    const std::vector<std::string>& documents;  // stored names, in the order they were met
    const std::vector<StatusTextUse>& statusTexts;
    std::vector<DocumentPages>* pages = nullptr;  // receives each document's page starts
};

// A finding placed at `at` in `text` (line and column counted from it).
Finding FindingAt(Severity severity, const std::string& entry, const char* text, const char* at,
                  std::string message);

std::vector<Finding> WalkPages(const PageWalk& walk);

}  // namespace kel
