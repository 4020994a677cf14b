// Authoring mode, `kel --dir FOLDER`: at every start the presentation is checked as
// `kelpack check` does, the findings go to stderr and their counts and first lines lie
// over the window until a key is pressed; every entry that fails to load while playing
// is named once. A reader's place survives a restart. An audience (a data file or a
// bundle) sees none of this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kel {

struct Engine;
class EntrySource;

// Checks the folder's presentation and sets up the overlay and the load reports.
void StartAuthoring(Engine& engine, EntrySource& source, const std::string& folder);

// Whether a key press went to the overlay (hiding it) rather than the presentation.
bool OverlayTakesKey(Engine& engine);

// The documents open from the bottom of the stack up, and the page each is on.
struct ReadingPlace {
    struct Step {
        std::string document;
        int32_t page = 0;  // from 0
        int32_t replaceOnOpen = 0;
    };
    std::vector<Step> steps;
};

ReadingPlace PlaceOf(Engine& engine);
// Opens the documents above the first one and turns each to its page, as far as the
// texts still allow.
void GoToPlace(Engine& engine, const ReadingPlace& place);
// The place `--start DOC[:PAGE]` names (PAGE from 1): DOC opened over kel.txt.
ReadingPlace StartPlace(const std::string& document, int32_t page);

}  // namespace kel
