/*
 * Checks, character for character, the progress bar and the closing summary built from a
 * VideoProgress.
 */
#include "app/video_recording.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(VideoProgress, TheBarTellsFramesVideoTimeSpeedAndTimeLeft) {
    struct Case {
        VideoProgress progress;
        std::string line;
    };
    // Halfway, 1429 frames of 21 ms are 30.009 s of video; made in 10 s that is 3.0x, and the
    // other half needs 10 s more. For 3000 frames the bar and count are capped but the speed is
    // not: 63 s in 25 s gives 2.5x.
    const std::vector<Case> cases = {
        {{0, 2858, 21, 0.0, 0},
         "[------------------------]  0/2858 frames  0:00.0 of 1:00.0  -  -:-- left"},
        {{1429, 2858, 21, 10.0, 0},
         "[############------------]  1429/2858 frames  0:30.0 of 1:00.0  3.0x  0:10 left"},
        {{2858, 2858, 21, 25.0, 0},
         "[########################]  2858/2858 frames  1:00.0 of 1:00.0  2.4x  0:00 left"},
        // A presentation that closes itself ends before its last frame; a bar never overflows.
        {{3000, 2858, 21, 25.0, 0},
         "[########################]  2858/2858 frames  1:00.0 of 1:00.0  2.5x  0:00 left"},
        {{50, 250000, 20, 100.0, 0},
         "[------------------------]  50/250000 frames  0:01.0 of 83:20.0  0.0x  138:51:40 left"},
    };
    for (const Case& c : cases) EXPECT_EQ(ProgressLine(c.progress), c.line);
}

TEST(VideoProgress, TheSummaryNamesTheFileItsLengthAndSize) {
    // Megabytes are decimal: 12345678 bytes read as 12.3.
    EXPECT_EQ(SummaryLine("run.mp4", "H.264 and AAC in MP4", {2858, 2858, 21, 25.04, 12345678}),
              "wrote \"run.mp4\": 2858 frames, 1:00.0 of H.264 and AAC in MP4, 12.3 MB in 25.0 s "
              "(2.4x)");
}

}  // namespace
}  // namespace kel
