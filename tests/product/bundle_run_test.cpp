// Single-file invitations: a bundle made by this build's kelpack from this build's player
// plays headless in a folder of its own, with no kel.dat beside it.
#include <gtest/gtest.h>

#include <SDL_image.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture.h"

// Builds a bundle with kelpack, then runs it, a damaged copy and the plain player as child
// processes, judging each by exit status, standard error and one pixel of a captured frame. The
// bundled archive plays red and the data files play blue, so that pixel tells which one was read.
// Spawn runs a program in a given folder and waits for its end; ProbeColour reads the captured
// PNG. The kelpack run has to succeed first, since the cases start the file it writes.
extern char** environ;

namespace kel {
namespace {

using namespace kel::testing;

struct RunResult {
    // Stays -1 when the program cannot be started; a child ended by a signal gives -1 too.
    int status = -1;
    std::string err;
};

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs program with args in folder `cwd`.
RunResult Spawn(const fs::path& program, const std::vector<std::string>& args,
                const fs::path& cwd) {
    std::vector<std::string> all = {program.string()};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers lead into the strings of `all`, so `all` must stay unchanged until the child
    // has started.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The capture lies beside cwd, not in it: a run in run0 writes run0.stderr.
    const fs::path errPath = cwd.parent_path() / (cwd.filename().string() + ".stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out the actions in the order added, so a relative errPath would be looked
    // up inside cwd.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    RunResult run;
    pid_t pid;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << program;
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadAll(errPath);
    fs::remove(errPath);
    return run;
}

// The colour at (40, 50) of a captured frame, or none when it cannot be read.
std::optional<uint32_t> ProbeColour(const fs::path& png) {
    SDL_Surface* loaded = IMG_Load(png.c_str());
    if (!loaded) return std::nullopt;
    // One fixed format makes each pixel a 32-bit word whatever the PNG holds: opaque red is
    // 0xFFFF0000, and the mask below leaves 0xFF0000, equal to kRed.
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    if (!argb) return std::nullopt;
    std::optional<uint32_t> colour;
    if (argb->w > 40 && argb->h > 50 && SDL_LockSurface(argb) == 0) {
        // The pitch counts bytes, so the step down to row 50 is taken before the cast to 32-bit
        // pixels.
        const auto* row = reinterpret_cast<const uint32_t*>(
            static_cast<const uint8_t*>(argb->pixels) + 50 * argb->pitch);
        colour = row[40] & 0xFFFFFF;
        SDL_UnlockSurface(argb);
    }
    SDL_FreeSurface(argb);
    return colour;
}

const fs::path kBuild = KEL_BINARY_DIR;
const fs::path kPlayer = kBuild / "src/app/kel";
const fs::path kKelpack = kBuild / "tools/kelpack/kelpack";

TEST(Bundle, PlaysItsOwnArchiveBeforeAnyDataFile) {
    const TempFolder root;
    // The bundle plays red; a kel.dat that plays blue lies in some of the folders it runs in.
    const fs::path red = root.path() / "red.dat";
    WriteFile(red, ArchiveBytes(SamplePresentation()));
    Files blueFiles = SamplePresentation();
    // Entry 0 of the sample is config.txt.
    blueFiles[0].second = Config("blue.bmp");
    const std::string blue = ArchiveBytes(blueFiles);
    const fs::path bundle = root.path() / "invitation";
    const RunResult made =
        Spawn(kKelpack, {"bundle", red.string(), "-o", bundle.string()}, root.path());
    ASSERT_EQ(made.status, 0) << made.err;
    // A trailer whose offset is one byte off: no bundle, so the player looks for kel.dat.
    std::string damagedBytes = ReadAll(bundle);
    damagedBytes[damagedBytes.size() - kBundleTrailerSize] ^= 1;
    const fs::path damaged = root.path() / "damaged";
    WriteFile(damaged, damagedBytes);
    // WriteFile creates a plain file, which could not be started without the execute permission.
    fs::permissions(damaged, fs::perms::owner_all);

    struct Case {
        const char* what;
        fs::path program;
        bool blueDataBeside;
        std::vector<std::string> options;
        int status;
        uint32_t colour;  // with status 0
    };
    const fs::path blueData = root.path() / "blue.dat";
    WriteFile(blueData, blue);
    const Case cases[] = {
        {"bundle alone", bundle, false, {}, 0, kRed},
        {"bundle beside a kel.dat", bundle, true, {}, 0, kRed},
        {"bundle told to play a data file", bundle, false, {"--data", blueData.string()}, 0, kBlue},
        {"damaged bundle beside a kel.dat", damaged, true, {}, 0, kBlue},
        {"damaged bundle alone", damaged, false, {}, 1, 0},
        {"player alone", kPlayer, false, {}, 1, 0},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case keeps one run's kel.dat and frames out of the next.
        const fs::path cwd = root.path() / ("run" + std::to_string(serial++));
        fs::create_directories(cwd);
        if (c.blueDataBeside) WriteFile(cwd / "kel.dat", blue);
        std::vector<std::string> args = {"--headless", "--frames", "3",  "--png-at",
                                         "3",          "--out",    "out"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = Spawn(c.program, args, cwd);
        ASSERT_EQ(run.status, c.status) << run.err;
        if (c.status != 0) {
            // The damaged bundle and the plain player must give the same message: both end up
            // looking for kel.dat in the working folder.
            EXPECT_EQ(run.err, "kel: cannot open the data file \"kel.dat\"\n");
            continue;
        }
        // An empty optional equals no colour, so a missing or unreadable picture fails here, even
        // though the run exited with 0.
        EXPECT_EQ(ProbeColour(cwd / "out" / "frame-000003.png"), c.colour);
    }
}

TEST(PlayerOptions, WatchNeedsAFolder) {
    const TempFolder root;
    // Neither list has --headless, so the player has to refuse the options before it starts a
    // presentation.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--watch"}, {"--watch", "--data", "kel.dat"}}) {
        const RunResult run = Spawn(kPlayer, args, root.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "kel: --watch goes with --dir FOLDER\n");
    }
}

}  // namespace
}  // namespace kel
