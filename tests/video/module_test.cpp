// Loading the video module: the build's own loads once for the process; anything else,
// and a program with no module where it looks, gets one line naming what is wrong.
#include <gtest/gtest.h>

#include <fstream>

#include "support.h"
#include "video/video.h"
#include "video/video_module.h"

namespace kel {
namespace {

namespace fs = std::filesystem;

TEST(VideoModule, TheBuildsOwnLoadsOnce) {
    if (!testing::kVideoModuleBuilt) GTEST_SKIP() << "built without FFmpeg";
    std::string error;
    const VideoModule* first = LoadVideoModule(KEL_VIDEO_MODULE, error);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_EQ(LoadVideoModule(KEL_VIDEO_MODULE, error), first);
}

TEST(VideoModule, AnythingElseIsRefusedInOneLine) {
    if (!testing::kVideoModuleBuilt) GTEST_SKIP() << "built without FFmpeg";
    const fs::path folder = testing::VideoTestFolder();
    std::ofstream(folder / "text.so") << "not a module\n";
    std::ofstream(folder / "empty.so").flush();
    struct Case {
        fs::path path;
        std::string says;
    };
    const std::vector<Case> cases = {
        {folder / "none.so", "there is no video module"},
        {folder / "text.so", "cannot load the video module"},
        {folder / "empty.so", "cannot load the video module"},
        {folder, "cannot load the video module"},
        {KEL_VIDEO_NO_ENTRY_POINT, "has no entry point kel_video_module"},
        {KEL_VIDEO_OTHER_INTERFACE,
         "is of another kel (interface " + std::to_string(kKelVideoInterface + 1) +
             ", this kel's is " + std::to_string(kKelVideoInterface) + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        std::string error;
        EXPECT_EQ(LoadVideoModule(c.path.string(), error), nullptr);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_NE(error.find(c.path.filename().string()), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// The test program lies in no folder a module is looked for in; what is looked for is
// said relative to the program, so the message holds no path of the machine.
TEST(VideoModule, AProgramWithoutOneSaysWhereItLooked) {
    if (!testing::kVideoModuleBuilt) GTEST_SKIP() << "built without FFmpeg";
    EXPECT_FALSE(VideoSupported());
    std::string error;
    EXPECT_EQ(ProgramVideoModule(error), nullptr);
    VideoSettings settings;
    settings.path = "run.mp4";
    EXPECT_EQ(VideoWriter::Open(settings, error), nullptr);
    EXPECT_EQ(error.rfind("cannot write \"run.mp4\": this kel has no video module", 0), 0u)
        << error;
    const std::string name = fs::path(KEL_VIDEO_MODULE).filename().string();
    EXPECT_NE(error.find(name), std::string::npos) << error;
    EXPECT_NE(error.find(KEL_VIDEO_MODULE_FROM_PROGRAMS), std::string::npos) << error;
    EXPECT_EQ(error.find(KEL_BINARY_DIR), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

}  // namespace
}  // namespace kel
