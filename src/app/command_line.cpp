/*
 * Turns the program's arguments into a CommandLine, and holds the usage text that explains them.
 * Parsing has two stages: a loop reads the arguments from left to right, checks each value by
 * itself and notes which kinds of option were given; only then are the combinations judged, so the
 * options may come in any order. Faults come back as false with a message in `error`, and nothing
 * is printed or opened here. The caller acts on help, version and licence first, then chooses the
 * headless or windowed run by `headless`.
 */
#include "app/command_line.h"

#include <charconv>
#include <limits>

#include "app/presentation.h"
#include "platform/system.h"
#include "video/video.h"

namespace kel {

namespace {

// Accepts the text only if all of it is one decimal number from low to high. std::from_chars skips
// no spaces and takes no plus sign, and it reports overflow through `ec`; comparing `ptr` with
// `end` refuses trailing characters, as in "12x". `out` is written only on success, so a default
// in it survives a refusal.
template <typename Int>
bool ParseNumber(std::string_view text, Int low, Int high, Int& out) {
    Int value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high) {
        return false;
    }
    out = value;
    return true;
}

// Splits at commas and keeps the order and any duplicates: "1,32,33" gives 1, 32, 33. An empty
// item, as in "1,,3" or after a trailing comma, fails in ParseNumber. After a failure `frames`
// still holds the items before the bad one.
bool ParseFrameList(std::string_view text, std::vector<int32_t>& frames) {
    frames.clear();
    size_t pos = 0;
    while (true) {
        const size_t comma = text.find(',', pos);
        // The last item has no comma after it, so it runs to the end of the text; the others are
        // comma - pos characters long.
        const std::string_view item = text.substr(
            pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        int32_t frame = 0;
        if (!ParseNumber<int32_t>(item, 1, std::numeric_limits<int32_t>::max(), frame)) {
            return false;
        }
        frames.push_back(frame);
        if (comma == std::string_view::npos) return true;
        pos = comma + 1;
    }
}

}  // namespace

// Put together from pieces that depend on VideoBuilt(). The common part stops in the middle of a
// sentence, after "into FOLDER", and each of the two endings below completes it, so a change to
// that last line must suit both.
std::string UsageText() {
    // Only what this build can do: a build without FFmpeg's libraries writes no video.
    const bool video = VideoBuilt();
    std::string text =
        "usage: kel [FILE | --data FILE | --dir FOLDER [--watch] [--start DOC[:PAGE]]]\n"
        "           [--windowed | --fullscreen]\n"
        "           [--record FILE.wav]\n"
        "       kel --headless --frames N [--ms-per-frame 21] [--start-ms T] [--epoch S]\n"
        "           [--input FILE] [--png-every N | --png-at 1,32,33] [--out FOLDER]\n";
    text += video
                ? "           [--wav FILE] [--video FILE.mp4|.webm|.mkv [--quality Q]] [--fps F]\n"
                : "           [--wav FILE] [--fps F]\n";
    text +=
        "           [--data FILE | --dir FOLDER [--watch]]\n"
        "       kel --help | --version | --licence\n"
        "       --full-frames, in either use, composes and presents every frame whole;\n"
        "       --sliced-work decodes pictures ahead in slices between frames, as a build\n"
        "       without threads does, instead of on a thread of their own.\n"
        "\n"
        "Plays the presentation in kel.dat (or FILE), or the one appended to this program\n"
        "by kelpack bundle; FILE may be a bundle too. Alt+Enter or F11 switches full screen\n"
        "on and off. With --dir it is checked at every start, as kelpack check does, and a\n"
        "restart comes back to the page being read; --watch restarts it whenever a file\n"
        "in FOLDER changes, --start opens DOC at PAGE. Ctrl+R restarts it by hand.\n"
        "Headless, it runs N frames on a virtual clock, takes input\n"
        "from FILE and writes frame-000001.png ... into FOLDER";
    if (!video) return text + " (--fps 50 is --ms-per-frame 20).\n";
    return text +
           ". --video records the run's\n"
           "pictures and sound at 1000 / ms-per-frame frames a second (--fps 50 is\n"
           "--ms-per-frame 20): H.264 and AAC in .mp4, VP9 and Opus in .webm or .mkv.\n"
           "--quality is the codec's constant quality, lower is better (H.264 0-51,\n"
           "default 18; VP9 0-63, default 24).\n";
}

// `line` is reset first, so nothing from an earlier call remains. On false it may be partly filled
// and only `error` is meaningful.
bool ParseCommandLine(std::span<const std::string_view> args, CommandLine& line,
                      std::string& error) {
    line = CommandLine{};
    // These record that an option was typed, which the stored value cannot always tell: msPerFrame
    // is 21 both by default and after --ms-per-frame 21.
    bool windowOption = false;
    bool headlessOption = false;
    bool recordOption = false;
    bool wavOption = false;
    bool dataOption = false;
    bool paceOption = false;
    bool fpsOption = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Takes the next argument whatever it looks like, even with a leading dash, and moves `i`
        // past it so that the loop does not read the value as an option.
        const auto value = [&](std::string_view& out) {
            if (i + 1 >= args.size()) {
                error = std::string(arg) + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        // The result is always false, so that a branch can set the message and leave in one
        // statement.
        const auto bad = [&](std::string_view what) {
            error = std::string(arg) + " needs " + std::string(what);
            return false;
        };
        std::string_view v;
        if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (arg == "--version") {
            line.version = true;
        } else if (arg == "--licence" || arg == "--license") {
            line.licence = true;
        } else if (arg == "--headless") {
            line.headless = true;
        } else if (arg == "--full-frames") {
            line.start.fullFrames = true;
        } else if (arg == "--sliced-work") {
            line.slicedWork = true;
        } else if (arg == "--windowed") {
            line.start.window = WindowChoice::Windowed;
            windowOption = true;
        } else if (arg == "--fullscreen") {
            line.start.window = WindowChoice::FullScreen;
            windowOption = true;
        } else if (arg == "--data") {
            if (!value(v)) return false;
            if (v.empty()) return bad("a file name");
            line.start.dataFile = v;
            dataOption = true;
        } else if (arg == "--watch") {
            line.start.watch = true;
        } else if (arg == "--start") {
            if (!value(v)) return false;
            // DOC or DOC:PAGE, the page counted from 1.
            std::string_view document = v;
            // The last colon splits off the page, so a name may hold colons if a page follows:
            // "a:b:2" is document "a:b", page 2. Without a colon startPage keeps its default.
            const size_t colon = v.rfind(':');
            if (colon != std::string_view::npos) {
                if (!ParseNumber<int32_t>(v.substr(colon + 1), 1, 63, line.start.startPage)) {
                    return bad("a document and a page from 1 to 63, like programme.txt:2");
                }
                document = v.substr(0, colon);
            }
            if (document.empty()) return bad("a document, like programme.txt:2");
            line.start.startDocument = document;
        } else if (arg == "--dir") {
            if (!value(v)) return false;
            if (v.empty()) return bad("a folder name");
            line.start.folder = v;
        } else if (arg == "--record" || arg == "--wav") {
            if (!value(v)) return false;
            if (v.empty()) return bad("a file name");
            // Both options fill the same field; the flag set next tells them apart in the later
            // checks, where --record is refused with --headless and --wav without it.
            line.recordFile = v;
            (arg == "--wav" ? wavOption : recordOption) = true;
        } else if (arg == "--frames") {
            if (!value(v)) return false;
            if (!ParseNumber<int32_t>(v, 1, std::numeric_limits<int32_t>::max(), line.frames)) {
                return bad("a frame count of 1 or more");
            }
            headlessOption = true;
        } else if (arg == "--ms-per-frame") {
            if (!value(v)) return false;
            if (!ParseNumber<uint32_t>(v, 1, 60000, line.msPerFrame)) {
                return bad("milliseconds from 1 to 60000");
            }
            paceOption = true;
            headlessOption = true;
        } else if (arg == "--fps") {
            // Frame paces of whole milliseconds that the engine's 20 ms gate lets through.
            uint32_t fps = 0;
            if (!value(v)) return false;
            // The range is tested first, so the remainder is never taken by zero. 40 passes and
            // becomes 25 ms a frame; 30 is refused, as 1000 leaves a remainder of 10.
            if (!ParseNumber<uint32_t>(v, 1, 50, fps) || 1000 % fps != 0) {
                return bad("a rate of whole milliseconds a frame: 50, 40, 25, 20, 10, 5 ...");
            }
            line.msPerFrame = 1000 / fps;
            fpsOption = true;
            headlessOption = true;
        } else if (arg == "--video") {
            if (!value(v)) return false;
            if (v.empty()) return bad("a file name");
            line.videoFile = v;
            headlessOption = true;
        } else if (arg == "--quality") {
            int32_t quality = 0;
            if (!value(v)) return false;
            // The wider of the two codec ranges in the usage text, since --video may come later
            // and the codec is not looked at here.
            if (!ParseNumber<int32_t>(v, 0, 63, quality)) return bad("a number from 0 to 63");
            line.quality = quality;
            headlessOption = true;
        } else if (arg == "--start-ms") {
            // Parsed into a plain local because startMs is optional: an explicit 0 stays distinct
            // from no option at all.
            uint32_t ms = 0;
            if (!value(v)) return false;
            if (!ParseNumber<uint32_t>(v, 0, std::numeric_limits<uint32_t>::max(), ms)) {
                return bad("a tick count from 0 to 4294967295");
            }
            line.startMs = ms;
            headlessOption = true;
        } else if (arg == "--epoch") {
            int64_t seconds = 0;
            if (!value(v)) return false;
            // Up to the year 9999, which the C library's calendar still handles.
            if (!ParseNumber<int64_t>(v, 0, 253402300799, seconds)) {
                return bad("seconds since 1970");
            }
            line.epoch = seconds;
            headlessOption = true;
        } else if (arg == "--input") {
            if (!value(v)) return false;
            if (v.empty()) return bad("a file name");
            line.inputFile = v;
            headlessOption = true;
        } else if (arg == "--png-every") {
            if (!value(v)) return false;
            if (!ParseNumber<int32_t>(v, 1, std::numeric_limits<int32_t>::max(), line.pngEvery)) {
                return bad("a frame interval of 1 or more");
            }
            headlessOption = true;
        } else if (arg == "--png-at") {
            if (!value(v)) return false;
            if (!ParseFrameList(v, line.pngAt)) return bad("frame numbers like 1,32,33");
            headlessOption = true;
        } else if (arg == "--out") {
            if (!value(v)) return false;
            if (v.empty()) return bad("a folder name");
            line.outFolder = v;
            headlessOption = true;
        } else if (!arg.empty() && arg[0] != '-' && !dataOption) {
            // A file opened from a file manager: played as --data plays it.
            line.start.dataFile = arg;
            // From here on another bare name falls through to the next branch and is reported as a
            // second file.
            dataOption = true;
        } else if (!arg.empty() && arg[0] != '-') {
            error = "one data file only: \"" + std::string(arg) + "\" is a second";
            return false;
        } else {
            // An empty argument ends up here too, as both branches above require a first
            // character.
            error = "unknown option \"" + std::string(arg) + "\" (try --help)";
            return false;
        }
    }
    // These win over the combination checks, so `--help --watch` still shows the help; a bad value
    // or an unknown option has already failed in the loop.
    if (line.help || line.version || line.licence) return true;
    if (dataOption && !line.start.folder.empty()) {
        error = "--data and --dir cannot be used together";
        return false;
    }
    if (line.start.watch && line.start.folder.empty()) {
        error = "--watch goes with --dir FOLDER";
        return false;
    }
    if (!line.start.startDocument.empty() && line.start.folder.empty()) {
        error = "--start goes with --dir FOLDER";
        return false;
    }
    // Started without a data file or folder, a bundle plays the archive appended to itself;
    // a bundle named as the data file plays its own appended archive.
    if (!dataOption && line.start.folder.empty()) line.start.bundleFile = OwnExecutablePath();
    // Both names are set on purpose: OpenPresentationSource tries bundleFile for an appended
    // archive first and falls back to dataFile as a plain data file.
    if (dataOption) line.start.bundleFile = line.start.dataFile;
    if (line.headless) {
        if (windowOption || recordOption) {
            error = "--windowed, --fullscreen and --record are not for --headless (use --wav)";
            return false;
        }
        // 0 can only mean that the option was not given, since the parser refuses it as a value.
        if (line.frames == 0) {
            error = "--headless needs --frames N";
            return false;
        }
        if (line.pngEvery > 0 && !line.pngAt.empty()) {
            error = "use --png-every or --png-at, not both";
            return false;
        }
        // True when just one side is present: pictures asked for without a folder, or a folder
        // without pictures. --out alone compares false with true and fails.
        if ((line.pngEvery > 0 || !line.pngAt.empty()) != !line.outFolder.empty()) {
            error = "--png-every and --png-at go with --out FOLDER";
            return false;
        }
        // Both write msPerFrame, so without this check the later one would silently win.
        if (paceOption && fpsOption) {
            error = "use --fps or --ms-per-frame, not both";
            return false;
        }
        // Tests whether a quality was given, not its value, so --quality 0 counts.
        if (line.quality && line.videoFile.empty()) {
            error = "--quality goes with --video FILE";
            return false;
        }
        return true;
    }
    // --wav needs its own flag here because recordFile may equally come from --record, which
    // belongs to the windowed player.
    if (headlessOption || wavOption) {
        error = "--frames, --input, --png-*, --out, --wav and --video need --headless";
        return false;
    }
    return true;
}

}  // namespace kel
