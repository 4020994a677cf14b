// Runs the built kelpack tool on folders and data files made here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "archive/archive.h"
#include "tests/support/full_disk.h"

// POSIX leaves it to the program to declare this. It is handed to posix_spawn so that the tool
// runs in the environment of the test.
extern char** environ;

namespace kel {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// A file that is missing or cannot be opened reads as empty. Comparing with an empty vector
// therefore does not prove that the file exists.
std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Makes the parent folders and cuts an existing file to zero before writing. It writes into the
// file the path leads to, so a hard link or symbolic link to it would see the new bytes too.
void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A status of -1 means the tool did not start or was ended by a signal, so it cannot be mistaken
// for an exit code.
struct Result {
    int status = -1;
    std::vector<uint8_t> out;
    std::string err;
};

// Gives each test a fresh folder, removed with its contents at the end. The tool's output goes to
// two fixed files in that folder, so a started tool has to be finished before the next one starts,
// or their output would mix.
class KelpackTest : public ::testing::Test {
  protected:
    KelpackTest() {
        std::string pattern = (fs::temp_directory_path() / "kel-kelpack-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters in place, which is why the
        // pattern is a writable string and not a literal.
        root_ = mkdtemp(pattern.data());
    }
    ~KelpackTest() override { fs::remove_all(root_); }

    // Starts the tool with its output streams in files of root_; -1 when it cannot run.
    pid_t Start(const std::vector<std::string>& args) {
        const std::string tool = std::string(KEL_BINARY_DIR) + "/tools/kelpack/kelpack";
        std::vector<std::string> all = {tool};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of all, so the list must be complete before they are
        // taken and must outlive the spawn call. The null pointer after them marks the end of the
        // arguments.
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string outPath = (root_ / "stdout").string();
        const std::string errPath = (root_ / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // O_TRUNC empties what an earlier run in the same test left behind. Without it, a shorter
        // output would be followed by the tail of the older one.
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid;
        // posix_spawn returns the error number itself. On failure pid holds no process, so -1 is
        // returned and Finish turns it into a result without waiting.
        const int spawned =
            posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot run " << tool;
            return -1;
        }
        return pid;
    }

    // Waits for a started tool: its exit code (-1 when a signal ended it) and streams.
    Result Finish(pid_t pid, int* signal = nullptr) {
        Result result;
        if (pid < 0) return result;
        int status = 0;
        // The streams are read after the process has ended, so they hold everything it wrote.
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (signal) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        result.out = ReadFile(root_ / "stdout");
        const std::vector<uint8_t> err = ReadFile(root_ / "stderr");
        result.err.assign(err.begin(), err.end());
        return result;
    }

    Result Run(const std::vector<std::string>& args) { return Finish(Start(args)); }

    // A failure says what is wrong on one line and exits 1.
    void ExpectOneLineFailure(const Result& r) {
        EXPECT_EQ(r.status, 1);
        // Counting newlines catches a second message as well as a missing line end. Together with
        // the prefix check below, it leaves room for exactly one complete line from the tool.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.err.starts_with("kelpack: ")) << r.err;
    }

    fs::path Path(const std::string& name) const { return root_ / name; }

    fs::path root_;
};

// Stands in for the player: the bundle copies whatever executable it is given.
std::string WritePlayer(const fs::path& path) {
    std::vector<uint8_t> bytes = {0x7f, 'E', 'L', 'F'};
    for (int i = 0; i < 70000; ++i) bytes.push_back(uint8_t(i * 13 + (i >> 8)));
    WriteFile(path, bytes);
    return path.string();
}

// A folder with nested, empty, binary, compressible and mixed-case files.
std::vector<std::pair<std::string, std::vector<uint8_t>>> SampleFiles() {
    // The fixed seed gives the same noise on each call. Tests call this function again to compare
    // against files they wrote earlier, so its result must not change between calls.
    std::mt19937 rng(5);
    std::vector<uint8_t> noise(3000);
    for (uint8_t& b : noise) b = uint8_t(rng());
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "<FONT size=12>Party at the lake, line " + std::to_string(i) + "\n";
    return {
        {"config.txt", Bytes("<SETPAGEBORDERS left=10>\n")},
        {"Kel.TXT", Bytes(text)},
        {"pics/Logo.PNG", noise},
        {"pics/deep/Nested Name.bin", Bytes("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")},
        {"empty.txt", {}},
    };
}

// Builds the same folder in the three packing modes and asks for each file by its original name,
// in capitals and in small letters. The bytes must match in each mode, so neither packing nor the
// spelling of the request may show in the result.
TEST_F(KelpackTest, BuildThenCatReturnsEveryFileInAnyCase) {
    const auto files = SampleFiles();
    for (const auto& [name, bytes] : files) WriteFile(Path("in") / name, bytes);
    for (const char* mode : {"auto", "all", "none"}) {
        SCOPED_TRACE(mode);
        const std::string dat = Path(std::string(mode) + ".dat").string();
        ASSERT_EQ(Run({"build", Path("in").string(), "-o", dat, "--pack", mode}).status, 0);
        for (const auto& [name, bytes] : files) {
            std::string upper = name, lower = name;
            for (char& c : upper) c = char(toupper(c));
            for (char& c : lower) c = char(tolower(c));
            for (const std::string& request : {name, upper, lower}) {
                const Result r = Run({"cat", dat, request});
                EXPECT_EQ(r.status, 0) << request << ": " << r.err;
                EXPECT_EQ(r.out, bytes) << request;
            }
        }
        EXPECT_EQ(Run({"verify", dat}).status, 0);
    }
}

// What the tool writes on stderr when that is a terminal (a pseudo-terminal here).
std::string OnATerminal(const std::vector<std::string>& args) {
    const std::string tool = std::string(KEL_BINARY_DIR) + "/tools/kelpack/kelpack";
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return {};
    }
    // ptsname returns a buffer that a later call may overwrite, so the name is copied at once.
    const std::string slave = ptsname(master);
    std::vector<std::string> all = {tool};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stderr is connected to the terminal. Standard output stays that of the test process and
    // is not part of the returned text.
    posix_spawn_file_actions_addopen(&actions, 2, slave.c_str(), O_RDWR | O_NOCTTY, 0);
    pid_t pid;
    const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    std::string out;
    if (spawned == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // The tool has ended, so whatever it wrote is waiting here. Without O_NONBLOCK the last
        // read could wait for more; with it the read fails and the loop ends. Nothing is read
        // while the tool runs, so its output has to fit into the terminal's buffer.
        fcntl(master, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
            out.append(buffer, size_t(n));
    }
    close(master);
    return out;
}

TEST_F(KelpackTest, OnATerminalBuildAndVerifySayWhatTheyDidInOneLine) {
    for (const auto& [name, bytes] : SampleFiles()) WriteFile(Path("in") / name, bytes);
    const std::string dat = Path("out.dat").string();
    const std::string built = OnATerminal({"build", Path("in").string(), "-o", dat});
    const std::string size = std::to_string(fs::file_size(dat));
    std::smatch m;
    // The terminal turns each newline into a carriage return and a newline, so the pattern ends in
    // \r\n. The file size is written into the pattern, while the number of packed entries and the
    // bytes saved are captured and need only be above zero.
    ASSERT_TRUE(
        std::regex_match(built, m,
                         std::regex("kelpack: " + dat + ": (\\d+) entries, " + size +
                                    " bytes written; (\\d+) packed, saving (\\d+) bytes\r\n")))
        << built;
    EXPECT_EQ(m[1].str(), std::to_string(SampleFiles().size()));
    EXPECT_GT(std::stoi(m[2].str()), 0);  // the text packs
    EXPECT_GT(std::stoi(m[3].str()), 0);
    EXPECT_EQ(OnATerminal({"verify", dat}),
              "kelpack: " + std::to_string(SampleFiles().size()) + " entries, all intact\r\n");
    // Off a terminal both stay silent.
    const Result build = Run({"build", Path("in").string(), "-o", dat});
    EXPECT_EQ(build.status, 0);
    EXPECT_EQ(build.err, "");
    const Result verify = Run({"verify", dat});
    EXPECT_EQ(verify.status, 0);
    EXPECT_EQ(verify.err, "");
}

TEST_F(KelpackTest, OutputIsReproducibleAndListed) {
    for (const auto& [name, bytes] : SampleFiles()) WriteFile(Path("in") / name, bytes);
    const std::string first = Path("first.dat").string();
    const std::string second = Path("second.dat").string();
    ASSERT_EQ(Run({"build", Path("in").string(), "-o", first}).status, 0);
    // Files written in another order give the same bytes.
    fs::remove_all(Path("in"));
    // Creating the files in reverse order tends to change the order in which the system lists
    // them. Equal archives then show that the tool sorts the names and stores nothing about when
    // files were made.
    auto files = SampleFiles();
    std::reverse(files.begin(), files.end());
    for (const auto& [name, bytes] : files) WriteFile(Path("in") / name, bytes);
    ASSERT_EQ(Run({"build", Path("in").string(), "-o", second}).status, 0);
    EXPECT_EQ(ReadFile(first), ReadFile(second));

    const Result list = Run({"list", first});
    ASSERT_EQ(list.status, 0);
    const std::string text(list.out.begin(), list.out.end());
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream words(line);
        // Fields are split at white space, so a stored name with a space takes two of them. That
        // is why the row for pics/deep/nested name.bin has five fields and the others have four:
        // name, stored size, full size and form.
        for (std::string w; words >> w;) fields.push_back(w);
        rows.push_back(fields);
    }
    // Sorted by stored name; the noise does not shrink, the repeated text does.
    ASSERT_EQ(rows.size(), 5u) << text;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"config.txt", "25", "25", "plain"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"empty.txt", "0", "0", "plain"}));
    EXPECT_EQ(rows[2][0], "kel.txt");
    EXPECT_EQ(rows[2][3], "packed");
    // The second column is the size in the archive and the third is the size of the file, so this
    // says that packing made the text smaller.
    EXPECT_LT(std::stoul(rows[2][1]), std::stoul(rows[2][2]));
    EXPECT_EQ(rows[3],
              (std::vector<std::string>{"pics/deep/nested", "name.bin", "26", "32", "packed"}));
    EXPECT_EQ(rows[4], (std::vector<std::string>{"pics/logo.png", "3000", "3000", "plain"}));
}

TEST_F(KelpackTest, ExtractRecreatesTheFolderWithStoredNames) {
    const auto files = SampleFiles();
    for (const auto& [name, bytes] : files) WriteFile(Path("in") / name, bytes);
    const std::string dat = Path("kel.dat").string();
    ASSERT_EQ(Run({"build", Path("in").string(), "-o", dat}).status, 0);
    ASSERT_EQ(Run({"extract", dat, "-o", Path("out").string()}).status, 0);
    for (const auto& [name, bytes] : files) {
        std::string lower = name;
        for (char& c : lower) c = char(tolower(c));
        // Names are stored in small letters, so a file built from Kel.TXT has to be looked for as
        // kel.txt. On a file system that tells case apart, the original spelling would find
        // nothing.
        EXPECT_EQ(ReadFile(Path("out") / lower), bytes) << lower;
    }
}

// Everything under `folder`: each file's bytes, each folder, each link and where it
// points, each FIFO; compared byte for byte before and after a run.
std::map<std::string, std::string> Tree(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        // symlink_status describes the link itself. With a status that follows links, a planted
        // link would be recorded as the file it leads to, and a changed target would go unseen.
        const fs::file_status st = entry.symlink_status();
        if (fs::is_symlink(st)) {
            tree[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_regular_file(st)) {
            // Only regular files are opened. Opening a FIFO for reading would block until
            // something wrote to it, so that falls through to the last branch and is recorded by
            // kind alone.
            const std::vector<uint8_t> bytes = ReadFile(entry.path());
            tree[name] = "file " + std::string(bytes.begin(), bytes.end());
        } else {
            tree[name] = fs::is_directory(st) ? "folder" : "other";
        }
    }
    return tree;
}

// Crafted archives whose names would reach outside the target folder on some system,
// or that a folder would merge; each holds a harmless entry first. Extract refuses
// each before writing anything, and verify fails on each.
struct CraftedArchive {
    // what labels the case in failure output, names are the entries added after the harmless first
    // one, and says is a piece of the message that must appear in the tool's output.
    const char* what;
    std::vector<std::string> names;
    const char* says;
};

// Cases with two names clash as a pair, though each name would be acceptable alone. For example,
// c3 a9 and c3 89 are the small and the capital é, and the accented letter of the café pair is one
// code point in the first name and a letter with a combining mark in the second. The list is built
// once, on the first call.
const std::vector<CraftedArchive>& CraftedArchives() {
    static const std::vector<CraftedArchive> archives = {
        {"parent", {"../escape.txt"}, "leaves its folder"},
        {"absolute", {"/abs.txt"}, "absolute"},
        {"parent further in", {"a/../../escape.txt"}, "leaves its folder"},
        {"empty part", {"a//b"}, "leaves its folder"},
        {"dot", {"."}, "leaves its folder"},
        {"dot part", {"a/./b"}, "leaves its folder"},
        {"ends in parent", {"sub/.."}, "leaves its folder"},
        {"empty", {""}, "empty name"},
        {"backslash parents", {"..\\..\\evil.txt"}, "leaves its folder"},
        {"backslash root", {"\\evil.txt"}, "absolute"},
        {"backslash inside", {"sub\\..\\..\\x"}, "leaves its folder"},
        {"mixed separators", {"sub/..\\..\\x"}, "leaves its folder"},
        {"drive", {"c:evil.txt"}, "drive"},
        {"drive root", {"c:\\evil.txt"}, "drive"},
        {"stream", {"kel.txt:hidden"}, "stream"},
        {"device", {"con"}, "device"},
        {"device with extension", {"pics/aux.png"}, "device"},
        {"numbered device", {"lpt1.txt"}, "device"},
        {"trailing dot", {"pics./a.png"}, "ending in '.'"},
        {"trailing space", {"a.png "}, "ending in '.' or ' '"},
        {"wildcard", {"what?.txt"}, "Windows file names cannot"},
        {"newline", {"a\nkel.txt"}, "control character"},
        {"short name", {"longna~1.txt"}, "short name"},
        {"case", {"kel.txt", "KEL.TXT"}, "letter case"},
        {"case beyond ASCII", {"\xc3\xa9t\xc3\xa9.txt", "\xc3\x89t\xc3\xa9.txt"}, "letter case"},
        {"composed and decomposed", {"caf\xc3\xa9.txt", "cafe\xcc\x81.txt"}, "accent encoding"},
        {"file then folder", {"a", "a/b"}, "folder that is the file"},
        {"folder then file", {"a/b", "a"}, "file and also a folder"},
        // Windows reads the byte as U+FFFD, the first name; it is not UTF-8, so it is refused.
        {"bytes Windows reads alike", {"\xef\xbf\xbd.txt", "\xff.txt"}, "not UTF-8 at byte 0"},
    };
    return archives;
}

// The regular files under `folder` by the names kelpack stores them under.
std::map<std::string, std::vector<uint8_t>> StoredFiles(const fs::path& folder) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // This check follows links, so a link to a file counts as a file with that file's
        // contents.
        if (!entry.is_regular_file()) continue;
        std::string name = entry.path().lexically_relative(folder).generic_string();
        // The lowering makes the keys match the stored names, because the map is compared with one
        // keyed by archive entries. Two names differing only in case would fall on one key.
        for (char& c : name) c = char(tolower(c));
        files[name] = ReadFile(entry.path());
    }
    return files;
}

// A thousand files of every kind: noise, text, runs of one byte, empty; a few larger than
// the pieces files are read in.
void WriteThousandFiles(const fs::path& folder) {
    std::mt19937 rng(26);
    for (int i = 0; i < 1000; ++i) {
        // Multiples of 97 get between 300000 and 699999 bytes, the others fewer than 9000. There
        // are eleven such multiples below 1000, but 388 and 873 belong to the kind that is cut to
        // a few bytes below, so nine large files remain.
        const size_t size = i % 97 == 0 ? 300000 + rng() % 400000 : rng() % 9000;
        std::vector<uint8_t> bytes(size);
        switch (i % 5) {
            case 0:
                for (uint8_t& b : bytes) b = uint8_t(rng());
                break;
            case 1:
                // The phrase is 18 characters long with its final space. The modulus repeats it
                // without a gap and keeps the string's terminating zero out of the data.
                for (size_t at = 0; at < size; ++at)
                    bytes[at] = uint8_t("Party at the lake "[at % 18]);
                break;
            case 2:
                std::fill(bytes.begin(), bytes.end(), uint8_t(i));
                break;
            case 3:
                // Sizes of 0, 1 and 2 replace whatever size was drawn, so empty files and the
                // smallest ones are part of the set.
                bytes.resize(i % 3);
                break;
            default:
                for (uint8_t& b : bytes) b = uint8_t(rng() % (1 + rng() % 40));
        }
        WriteFile(folder / ("d" + std::to_string(i % 13)) / ("f" + std::to_string(i) + ".bin"),
                  bytes);
    }
}

TEST_F(KelpackTest, BuildOfAThousandEntriesAndOfTheDemoReadsBackAsTheirFiles) {
    WriteThousandFiles(Path("thousand"));
    std::vector<fs::path> folders = {Path("thousand")};
    // The demo as its build packed it, where this build made it.
    const fs::path demo = fs::path(KEL_BINARY_DIR) / "demo" / "stage";
    // The demo folder is tested where it exists and passed over without a message where it does
    // not, so a build without it still passes on the generated files.
    if (fs::is_directory(demo)) folders.push_back(demo);
    for (const fs::path& folder : folders) {
        const std::map<std::string, std::vector<uint8_t>> files = StoredFiles(folder);
        for (const char* mode : {"auto", "all", "none"}) {
            SCOPED_TRACE(folder.filename().string() + " --pack " + mode);
            const std::string dat = Path("out.dat").string();
            const Result build = Run({"build", folder.string(), "-o", dat, "--pack", mode});
            ASSERT_EQ(build.status, 0) << build.err;
            EXPECT_EQ(Run({"verify", dat}).status, 0);
            // Every entry read back as the player reads it, by name.
            Archive archive;
            ASSERT_TRUE(OpenArchive(archive, dat));
            // The count is compared before the contents, because entries are collected in a map by
            // name. An archive with the same name twice would otherwise look complete.
            EXPECT_EQ(archive.directory.size(), files.size());
            std::map<std::string, std::vector<uint8_t>> read;
            for (const ArchiveEntry& entry : archive.directory) {
                const std::string name(entry.name.data());
                size_t size = 0;
                // size is set by the call, and the bytes are copied into the map while the
                // returned buffer is still owned here.
                const std::unique_ptr<uint8_t[]> data = LoadEntry(archive, name, size, 0);
                ASSERT_TRUE(data) << name;
                read[name].assign(data.get(), data.get() + size);
            }
            // The maps are compared as a plain truth value. EXPECT_EQ would print both of them on
            // a failure, which for these files means megabytes of output.
            EXPECT_TRUE(read == files) << "the entries differ from the files";
        }
    }
}

TEST_F(KelpackTest, ExtractRefusesEveryCraftedArchiveBeforeWritingAnything) {
    const fs::path scratch = Path("scratch");
    WriteFile(scratch / "beside.txt", Bytes("beside"));
    WriteFile(scratch / "t/kept.txt", Bytes("kept"));
    for (const CraftedArchive& c : CraftedArchives()) {
        SCOPED_TRACE(c.what);
        // The harmless entry comes first, so a tool that checked names while it was extracting
        // would already have written fine.txt when it reached the bad one.
        std::vector<ArchiveInput> inputs = {{"fine.txt", Bytes("ok")}};
        for (const std::string& name : c.names) inputs.push_back({name, Bytes("x")});
        const std::string dat = Path("evil.dat").string();
        // The archive is built through the library and not with the tool's build command, since
        // the library call accepts names that the tool must later refuse.
        WriteFile(dat, *BuildArchive(inputs));
        const auto before = Tree(scratch);
        // The target lies two levels inside scratch and does not exist yet. A name that climbs out
        // by one level, such as ../escape.txt, would land in scratch/t, where the comparison of
        // trees sees it. Even an empty target folder would count as a change.
        const Result r = Run({"extract", dat, "-o", (scratch / "t/target").string()});
        ExpectOneLineFailure(r);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(Tree(scratch), before);
        EXPECT_FALSE(fs::exists(Path("escape.txt")));

        const Result verify = Run({"verify", dat});
        EXPECT_EQ(verify.status, 1) << verify.err;
        EXPECT_NE(verify.err.find(c.says), std::string::npos) << verify.err;
        EXPECT_EQ(std::count(verify.err.begin(), verify.err.end(), '\n'), 1) << verify.err;
    }
}

TEST_F(KelpackTest, ExtractNeverWritesThroughWhatIsInTheTarget) {
    const fs::path scratch = Path("scratch");
    const fs::path target = scratch / "target";
    WriteFile(scratch / "outside/secret.txt", Bytes("secret"));
    const std::string dat = Path("kel.dat").string();
    WriteFile(dat, *BuildArchive(std::vector<ArchiveInput>{{"kel.txt", Bytes("entry")},
                                                           {"sub/x.txt", Bytes("x")}}));
    struct Case {
        const char* what;
        // Puts the obstacle into a fresh target folder. The target is removed and made again for
        // each case, so no case sees what an earlier one left.
        std::function<void()> plant;
        const char* says;  // empty: extracted, the planted name replaced
    };
    const Case cases[] = {
        {"a link to a folder outside",
         [&] { fs::create_directory_symlink(scratch / "outside", target / "sub"); },
         "refusing to follow a link"},
        {"a link to a file outside",
         [&] { fs::create_symlink(scratch / "outside/secret.txt", target / "kel.txt"); },
         "refusing to follow a link"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo((target / "kel.txt").c_str(), 0644), 0); },
         "not a regular file"},
        {"a folder in the file's place", [&] { fs::create_directories(target / "kel.txt"); },
         "not a regular file"},
        {"a file in the folder's place", [&] { WriteFile(target / "sub", Bytes("file")); },
         "not a folder"},
        {"a hard link to a file outside",
         [&] { fs::create_hard_link(scratch / "outside/secret.txt", target / "kel.txt"); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target);
        fs::create_directories(target);
        c.plant();
        const auto before = Tree(scratch);
        const Result r = Run({"extract", dat, "-o", target.string()});
        EXPECT_EQ(ReadFile(scratch / "outside/secret.txt"), Bytes("secret"));
        // The one case that must succeed is the hard link. Writing into the existing file would
        // change the file outside as well, so the tool has to put a new file under the name. A
        // link count of 1 together with the unchanged secret shows that it did.
        if (*c.says == '\0') {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(ReadFile(target / "kel.txt"), Bytes("entry"));
            EXPECT_EQ(fs::hard_link_count(target / "kel.txt"), 1u);
            continue;
        }
        ExpectOneLineFailure(r);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(Tree(scratch), before) << "refused before writing anything";
    }
}

// Stored names are UTF-8; anything else would land on disk as another name (or, on
// Windows, none), so extract refuses it, naming the byte, before writing anything.
TEST_F(KelpackTest, ExtractRefusesNamesThatAreNoUtf8) {
    struct Case {
        std::string name;
        const char* says;
    };
    // The byte number counts from 0 and names the start of the bad sequence: latin takes bytes 0
    // to 4, so its b3 is at byte 5. In the last name e2 82 begins a three-byte character that the
    // end of the name cuts off. The first message also shows the bad byte in escaped form.
    const Case cases[] = {
        {"latin\xb3.txt", "not UTF-8 at byte 5: latin\\xb3.txt"},
        {"half\xed\xa0\x80.txt", "not UTF-8 at byte 4"},  // an unpaired surrogate
        {"dir/over\xc0\xaf.txt", "not UTF-8 at byte 8"},  // an overlong '/'
        {"cut\xe2\x82", "not UTF-8 at byte 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const std::vector<ArchiveInput> inputs = {{"fine.txt", Bytes("ok")}, {c.name, Bytes("x")}};
        const std::string dat = Path("bad.dat").string();
        WriteFile(dat, *BuildArchive(inputs));
        const fs::path target = Path("t/target");
        const Result r = Run({"extract", dat, "-o", target.string()});
        ExpectOneLineFailure(r);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(target)) << "names are checked before writing";
        const Result v = Run({"verify", dat});
        EXPECT_EQ(v.status, 1);
        EXPECT_NE(v.err.find("extract would refuse it: entry name is not UTF-8"), std::string::npos)
            << v.err;
        // The folder is removed so that the check for a missing target starts from the same state
        // in the next round.
        fs::remove_all(Path("t"));
    }
    // Letters beyond ASCII are names like any other: written as stored.
    const std::string name =
        "\xc5\x82\xc3\xb3"
        "dka/\xce\x95\xce\xbb.txt";  // łódka/Ελ.txt
    // The literal above is split before dka because a hex escape takes in the hex digits that
    // follow it, and d is one. The capital Greek letter is expected back as a capital: the archive
    // came from the library, and extract writes the name as stored.
    WriteFile(Path("utf8.dat"), *BuildArchive(std::vector<ArchiveInput>{{name, Bytes("boat")}}));
    ASSERT_EQ(Run({"extract", Path("utf8.dat").string(), "-o", Path("u").string()}).status, 0);
    EXPECT_EQ(ReadFile(Path("u") / name), Bytes("boat"));
    // And build refuses a file whose name the system holds in no UTF-8 form.
    fs::remove_all(Path("in"));
    WriteFile(Path("in") / "kel.txt", Bytes("x"));
    WriteFile(Path("in") / "latin\xb3.txt", Bytes("x"));
    const Result built = Run({"build", Path("in").string(), "-o", Path("no.dat").string()});
    ExpectOneLineFailure(built);
    EXPECT_NE(built.err.find("file name is not valid Unicode at byte 5"), std::string::npos)
        << built.err;
}

TEST_F(KelpackTest, BuildRefusesNamesTheEngineCannotFind) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
    };
    // The first name is 4 + 60 = 64 characters with its folder, one more than fits. The limit
    // applies to the whole stored path and not to the last part alone.
    const Case cases[] = {
        {"longer than 63", {"dir/" + std::string(60, 'n')}},
        {"differ only in case", {"Pic.png", "pic.PNG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Path("in"));
        for (const std::string& name : c.names) WriteFile(Path("in") / name, Bytes("x"));
        const fs::path dat = Path("kel.dat");
        // An earlier data file is put in place first, so that a build that opened its output
        // before checking the names would be caught by the comparison below.
        WriteFile(dat, Bytes("previous"));
        ExpectOneLineFailure(Run({"build", Path("in").string(), "-o", dat.string()}));
        EXPECT_EQ(ReadFile(dat), Bytes("previous")) << "a failed build keeps the old file";
    }
    // Exactly 63 characters is fine.
    fs::remove_all(Path("in"));
    // 4 + 59 gives exactly 63 characters, the longest name that must still be found by cat.
    const std::string name63 = "dir/" + std::string(59, 'n');
    WriteFile(Path("in") / name63, Bytes("63"));
    ASSERT_EQ(Run({"build", Path("in").string(), "-o", Path("ok.dat").string()}).status, 0);
    EXPECT_EQ(Run({"cat", Path("ok.dat").string(), name63}).out, Bytes("63"));
}

TEST_F(KelpackTest, BadInputGivesOneLineAndExitOne) {
    WriteFile(Path("in/a.txt"), Bytes("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
    WriteFile(Path("in/b.txt"), Bytes("bbbb"));
    const std::string dat = Path("kel.dat").string();
    ASSERT_EQ(Run({"build", Path("in").string(), "-o", dat}).status, 0);
    const std::vector<uint8_t> image = ReadFile(dat);
    const std::string cut = Path("cut.dat").string();
    // One byte short is the smallest cut, and it must be noticed from the sizes alone.
    WriteFile(cut, std::vector<uint8_t>(image.begin(), image.end() - 1));
    const std::string headerOnly = Path("header.dat").string();
    WriteFile(headerOnly, std::vector<uint8_t>(image.begin(), image.begin() + 20));
    // A packed entry whose symbol records would reach past its block.
    std::vector<uint8_t> damaged = image;
    Archive archive;
    ASSERT_TRUE(OpenArchive(archive, dat));
    const ArchiveEntry& first = archive.directory[0];
    // A nonzero unpackedSize marks the entry as packed. The damage below aims at a field in the
    // header of a packed block, so it would mean nothing in a plain entry.
    ASSERT_NE(first.unpackedSize, 0u);
    // Byte 4 of the block is the low byte of its symbol count. 200 records of five bytes need 1000
    // bytes, far more than this small entry has.
    damaged[first.offset + 4] = 200;
    const std::string bad = Path("bad.dat").string();
    WriteFile(bad, damaged);
    const std::string missing = Path("missing.dat").string();
    const std::string unreachable = Path("upper.dat").string();
    // The library keeps the capital letter in Upper.txt, which the tool's own build would have
    // stored in small letters. Verify is expected to fail on it, although the bytes of the entry
    // are intact.
    WriteFile(unreachable, *BuildArchive(std::vector<ArchiveInput>{{"ok.txt", Bytes("ok")},
                                                                   {"Upper.txt", Bytes("u")}}));
    const std::string player = WritePlayer(Path("player"));
    const std::vector<uint8_t> playerBytes = ReadFile(player);
    const std::string badBundle = Path("bad-bundle").string();
    // Bundling the damaged archive succeeds, because bundle does not look into the packed entries.
    // Verify on the result must then find the same damage inside the bundle.
    ASSERT_EQ(Run({"bundle", bad, "-o", badBundle, "--player", player}).status, 0);

    // Besides damaged and missing files, the cases cover wrong use: no command, an unknown one, an
    // option without its value, an output folder that does not exist and an output that is the
    // player itself. Most outputs share the name x.dat, so one check after the loop covers them.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"build", Path("no-folder").string(), "-o", Path("x.dat").string()},
        {"build", dat, "-o", Path("x.dat").string()},
        {"build", Path("in").string(), "-o", Path("no-folder/x.dat").string()},
        {"build", Path("in").string(), "-o", Path("x.dat").string(), "--pack", "some"},
        {"build", Path("in").string()},
        {"list", missing},
        {"list", cut},
        {"list", headerOnly},
        {"cat", missing, "a.txt"},
        {"cat", dat, "nothing.txt"},
        {"cat", bad, "a.txt"},
        {"cat", headerOnly, "a.txt"},
        {"extract", missing, "-o", Path("out").string()},
        {"extract", bad, "-o", Path("out").string()},
        {"verify", missing},
        {"verify", cut},
        {"verify", bad},
        {"verify", unreachable},
        {"bundle", dat},
        {"bundle", dat, "-o", Path("x.dat").string(), "--player"},
        {"bundle", dat, "-o", Path("x.dat").string(), "--player", Path("no-player").string()},
        {"bundle", dat, "-o", Path("x.dat").string(), "--player", dat},
        {"bundle", missing, "-o", Path("x.dat").string(), "--player", player},
        {"bundle", cut, "-o", Path("x.dat").string(), "--player", player},
        {"bundle", Path("in/a.txt").string(), "-o", Path("x.dat").string(), "--player", player},
        {"bundle", dat, "-o", Path("no-folder/x").string(), "--player", player},
        {"bundle", dat, "-o", player, "--player", player},
        {"verify", badBundle},
    };
    for (const std::vector<std::string>& args : cases) {
        std::string line;
        for (const std::string& a : args) line += a + " ";
        SCOPED_TRACE(line);
        // The status must be exactly 1. A crash gives -1 and would fail here, even if a message
        // had been printed before it.
        ExpectOneLineFailure(Run(args));
    }
    EXPECT_FALSE(fs::exists(Path("x.dat")));
    EXPECT_EQ(ReadFile(player), playerBytes) << "the player is left as it was";
    for (const auto& entry : fs::directory_iterator(root_)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
            << "no temporary file is left behind";
    }
}

// Every file under `folder` with its bytes: compared before and after a refusal.
std::map<std::string, std::vector<uint8_t>> Snapshot(const fs::path& folder) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Skipping what is not a regular file also skips the FIFO in the work folder, which would
        // block the reading.
        if (entry.is_regular_file()) {
            files[entry.path().lexically_relative(folder).string()] = ReadFile(entry.path());
        }
    }
    return files;
}

TEST_F(KelpackTest, RefusalsLeaveEveryFileAsItWas) {
    const fs::path work = Path("work");
    WriteFile(work / "in/config.txt", Bytes("<SETENGINE text>\r\n"));
    WriteFile(work / "in/kel.txt", Bytes("Hello\r\n"));
    const std::string dat = (work / "kel.dat").string();
    ASSERT_EQ(Run({"build", (work / "in").string(), "-o", dat}).status, 0);
    // The same files under other names: hard links.
    fs::create_hard_link(work / "in/kel.txt", work / "kel-link.txt");
    fs::create_directories(work / "out");
    // The data file gets a second name at the place where its own entry kel.txt would be
    // extracted. Comparing paths would not reveal that both are one file, so the tool has to
    // compare the files themselves.
    fs::create_hard_link(dat, work / "out/kel.txt");
    fs::create_directories(work / "out-upper/pics");
    WriteFile(work / "in/pics/a.png", Bytes("png"));
    ASSERT_EQ(Run({"build", (work / "in").string(), "-o", (work / "two.dat").string()}).status, 0);
    // The same trap lies one folder deeper, so the check has to cover entries in subfolders as
    // well as those at the top.
    fs::create_hard_link(work / "two.dat", work / "out-upper/pics/a.png");
    ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0644), 0);

    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::string in = (work / "in").string();
    // The link kel-link.txt shares no part of its path with the input folder's file, yet the
    // message must name the input it stands for. /dev/zero has no end, so a tool that read it
    // before checking its kind would not finish.
    const Case cases[] = {
        {{"build", in, "-o", (work / "in/config.txt").string()}, "is the input config.txt"},
        {{"build", in, "-o", (work / "kel-link.txt").string()}, "is the input kel.txt"},
        {{"extract", dat, "-o", (work / "out").string()}, "would write over the data file"},
        {{"extract", (work / "two.dat").string(), "-o", (work / "out-upper").string()},
         "extracting pics/a.png would write over"},
        {{"list", (work / "fifo").string()}, "not a regular file"},
        {{"verify", (work / "fifo").string()}, "not a regular file"},
        {{"cat", (work / "fifo").string(), "kel.txt"}, "not a regular file"},
        {{"extract", (work / "fifo").string(), "-o", (work / "x").string()}, "not a regular file"},
        {{"bundle", (work / "fifo").string(), "-o", (work / "x").string()}, "not a regular file"},
        {{"list", "/dev/zero"}, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
        const auto before = Snapshot(work);
        const Result r = Run(c.args);
        ExpectOneLineFailure(r);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(Snapshot(work), before);
    }
}

TEST_F(KelpackTest, BuildLeavesOutWhatAuthorsDoNotShipAndSaysSo) {
    // notes#1.txt has its # in the middle and must be packed, while #kel.txt# below, enclosed in
    // two of them, must be left out.
    for (const char* name : {"config.txt", "kel.txt", "pics/a.png", "notes#1.txt"}) {
        WriteFile(Path("in") / name, Bytes(name));
    }
    for (const char* name : {".git/objects/ab", ".svn/entries", "kel.txt~", "#kel.txt#",
                             "pics/Thumbs.db", ".DS_Store", "pics/.a.png.swp"}) {
        WriteFile(Path("in") / name, Bytes("scratch"));
    }
    const std::string dat = Path("kel.dat").string();
    const Result r = Run({"build", Path("in").string(), "-o", dat});
    ASSERT_EQ(r.status, 0) << r.err;
    // Seven files were written for seven names. A folder such as .git is reported once, with a
    // slash, and not by its contents. The names are sorted by byte value, so # comes before the
    // dot, and after five of them the list ends in dots.
    EXPECT_EQ(r.err,
              "kelpack: left out 7 names authors do not ship: #kel.txt#, .DS_Store, .git/, "
              ".svn/, kel.txt~, ...\n");
    const Result list = Run({"list", dat});
    std::string names;
    for (const std::string& line : [&] {
             std::vector<std::string> lines;
             std::istringstream in(std::string(list.out.begin(), list.out.end()));
             // The line is cut at its first space, which leaves the whole name because none of the
             // packed names contains one.
             for (std::string l; std::getline(in, l);) lines.push_back(l.substr(0, l.find(' ')));
             return lines;
         }())
        names += line + " ";
    EXPECT_EQ(names, "config.txt kel.txt notes#1.txt pics/a.png ");

    // An old data file inside the folder is left out; no warning for a complete folder.
    const std::string inside = (Path("in") / "kel.dat").string();
    ASSERT_EQ(Run({"build", Path("in").string(), "-o", inside}).status, 0);
    // The second build finds the data file of the first one inside the folder. An equal listing
    // shows that it was not packed into its successor.
    const Result again = Run({"build", Path("in").string(), "-o", inside});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Run({"list", inside}).out, list.out);

    fs::remove(Path("in/kel.txt"));
    fs::remove(Path("in/config.txt"));
    // With .git gone, one name fewer is left out. The build still succeeds without either file,
    // since a missing config.txt or kel.txt is worth a warning but is no error.
    fs::remove_all(Path("in/.git"));
    const Result bare = Run({"build", Path("in").string(), "-o", dat});
    EXPECT_EQ(bare.status, 0);
    EXPECT_NE(bare.err.find("warning: " + Path("in").string() + " has no config.txt"),
              std::string::npos)
        << bare.err;
    EXPECT_NE(bare.err.find("warning: " + Path("in").string() + " has no kel.txt"),
              std::string::npos)
        << bare.err;
}

TEST_F(KelpackTest, VerifyFailsOnEveryDamageItCanSee) {
    const std::vector<uint8_t> good =
        *BuildArchive(std::vector<ArchiveInput>{{"a.txt", Bytes("a")}, {"b.txt", Bytes("b")}});
    ASSERT_EQ(Run({"verify",
                   [&] {
                       WriteFile(Path("good.dat"), good);
                       return Path("good.dat").string();
                   }()})
                  .status,
              0);
    std::vector<uint8_t> longCount = good;
    // Byte 8 begins the 32-bit entry count, lowest byte first. Changing that one byte turns 2 into
    // 3.
    longCount[8] = 3;  // the header counts three entries, the directory holds two
    std::vector<uint8_t> negativeCount = good;
    for (int i = 8; i < 12; ++i) negativeCount[size_t(i)] = 0xFF;
    // The bytes FB FF FF FF read as a signed 32-bit number are -5. The message must show it as
    // negative and not as a count of about four billion.
    negativeCount[8] = 0xFB;  // -5
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* says;
    };
    // In the last three archives the stored bytes are intact and the names are at fault. Two
    // entries called a.txt leave the second out of reach, because a lookup stops at the first.
    const Case cases[] = {
        {"count.dat", longCount, "the header counts 3 entries but the directory holds only 2"},
        {"negative.dat", negativeCount, "the header counts -5 entries, fewer than none"},
        {"twice.dat",
         *BuildArchive(std::vector<ArchiveInput>{{"a.txt", Bytes("a")}, {"a.txt", Bytes("b")}}),
         "entry 1 (a.txt): same name as entry 0, so it can never be reached"},
        {"escape.dat", *BuildArchive(std::vector<ArchiveInput>{{"../a.txt", Bytes("a")}}),
         "entry 0 (../a.txt): extract would refuse it: entry name leaves its folder"},
        {"dot.dat", *BuildArchive(std::vector<ArchiveInput>{{"a/./b.txt", Bytes("a")}}),
         "extract would refuse it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path(c.name), c.bytes);
        const Result r = Run({"verify", Path(c.name).string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST_F(KelpackTest, BuildPacksOnlyRegularFilesInsideItsFolder) {
    WriteFile(Path("in/kel.txt"), Bytes("first"));
    WriteFile(Path("in/pics/a.png"), Bytes("png"));
    WriteFile(Path("outside.txt"), Bytes("outside"));
    fs::create_symlink("kel.txt", Path("in/same.txt"));        // stays inside: packed
    fs::create_symlink("../kel.txt", Path("in/pics/up.txt"));  // inside too
    fs::create_symlink("nowhere.txt", Path("in/broken.txt"));
    fs::create_symlink("loop.txt", Path("in/loop.txt"));
    fs::create_directory_symlink("pics", Path("in/pics-again"));
    ASSERT_EQ(::mkfifo(Path("in/fifo.txt").c_str(), 0644), 0);
    const std::string dat = Path("kel.dat").string();
    const Result r = Run({"build", Path("in").string(), "-o", dat});
    // Left-out names do not fail the build; they are listed with the reason. The link to a folder
    // is left out even though it stays inside, so the files in pics are packed once.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("kelpack: left out 4 names that are not regular files: broken.txt (a "
                         "broken link), fifo.txt (a FIFO), loop.txt (a broken link), pics-again "
                         "(a link to a folder)\n"),
              std::string::npos)
        << r.err;
    // An entry made from a link holds the bytes of the file it leads to, under the name of the
    // link.
    EXPECT_EQ(Run({"cat", dat, "same.txt"}).out, Bytes("first"));
    EXPECT_EQ(Run({"cat", dat, "pics/up.txt"}).out, Bytes("first"));

    // A link out of the folder is refused by its name, and the earlier file stays.
    const std::vector<uint8_t> earlier = ReadFile(dat);
    for (const fs::path& to : {Path("outside.txt"), fs::path("/etc/passwd")}) {
        SCOPED_TRACE(to.string());
        // fs::remove deletes the link itself and not the file behind it, and does nothing in the
        // first round, when no such link exists.
        fs::remove(Path("in/out.txt"));
        fs::create_symlink(to, Path("in/out.txt"));
        const Result out = Run({"build", Path("in").string(), "-o", dat});
        ExpectOneLineFailure(out);
        EXPECT_NE(out.err.find("refusing the link out.txt, which leads out of"), std::string::npos)
            << out.err;
        EXPECT_EQ(ReadFile(dat), earlier);
    }
}

TEST_F(KelpackTest, OutputsReplaceOnlyRegularFiles) {
    WriteFile(Path("in/kel.txt"), Bytes("hello"));
    const std::string dat = Path("kel.dat").string();
    ASSERT_EQ(Run({"build", Path("in").string(), "-o", dat}).status, 0);
    const std::string player = WritePlayer(Path("player"));
    const fs::path work = Path("work");
    fs::create_directories(work / "folder");
    ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0644), 0);
    WriteFile(work / "elsewhere", Bytes("elsewhere"));
    fs::create_symlink(work / "elsewhere", work / "link");
    // A device node of our own, with the null device's numbers, where one may be made.
    const bool haveDevice = ::mknod((work / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    std::vector<std::string> targets = {"fifo", "link", "folder"};
    if (haveDevice) targets.push_back("null");
    for (const std::string& target : targets) {
        const std::string to = (work / target).string();
        // build and bundle are tried on the same targets, so a check added to one command and
        // forgotten in the other would show up here.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"build", Path("in").string(), "-o", to},
              std::vector<std::string>{"bundle", dat, "-o", to, "--player", player}}) {
            SCOPED_TRACE(args[0] + " -o " + target);
            const auto before = Tree(work);
            const Result r = Run(args);
            ExpectOneLineFailure(r);
            EXPECT_NE(r.err.find(target == "link" ? "is a link" : "is not a regular file"),
                      std::string::npos)
                << r.err;
            // The tree records the kind of each name and the target of the link. Replacing the
            // FIFO or the link by a regular file would be noticed, as would writing through to the
            // file elsewhere.
            EXPECT_TRUE(Tree(work) == before) << "a file changed in the work folder";
        }
    }
}

TEST_F(KelpackTest, AFullDiskFailsAndKeepsTheEarlierFile) {
    std::mt19937 rng(9);
    // The noise is 400 KB and does not shrink, so it cannot fit on a disk of 64 KB whichever
    // command writes it. The data file for bundle and extract is built beforehand, away from that
    // disk.
    std::vector<uint8_t> noise(400 * 1024);
    for (uint8_t& b : noise) b = uint8_t(rng());
    WriteFile(Path("in/kel.txt"), Bytes("hello"));
    WriteFile(Path("in/noise.bin"), noise);
    const std::string dat = Path("kel.dat").string();
    ASSERT_EQ(Run({"build", Path("in").string(), "-o", dat}).status, 0);
    const std::string player = WritePlayer(Path("player"));
    const fs::path disk = Path("disk");
    const std::string tool = std::string(KEL_BINARY_DIR) + "/tools/kelpack/kelpack";
    struct Case {
        std::vector<std::string> args;
        std::string earlier;  // relative to the disk
    };
    const Case cases[] = {
        {{tool, "build", Path("in").string(), "-o", (disk / "kel.dat").string()}, "kel.dat"},
        {{tool, "bundle", dat, "-o", (disk / "invitation").string(), "--player", player},
         "invitation"},
        {{tool, "extract", dat, "-o", (disk / "out").string()}, "out/noise.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        // A new disk is made for each case and given up at the end of the round, so space used in
        // one case does not affect the next.
        const testing::FullDisk full(disk, 64 * 1024);
        SCOPED_TRACE(full.How());
        // The earlier file is written once the disk is in place, because the command must meet it
        // there under the name it is about to replace.
        WriteFile(disk / c.earlier, Bytes("the earlier file"));
        const auto run = full.Run(c.args, Path("stderr"));
        EXPECT_EQ(run.status, 1) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        // The message has to give the system's reason for the failure. A bare statement that
        // writing failed would not pass.
        EXPECT_NE(run.errors.find(full.Reason()), std::string::npos) << run.errors;
        EXPECT_EQ(ReadFile(disk / c.earlier), Bytes("the earlier file"));
        for (const auto& entry : fs::recursive_directory_iterator(disk)) {
            // The search goes into subfolders, because extract writes its temporary files inside
            // the output folder.
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
                << entry.path();
        }
    }
}

TEST_F(KelpackTest, AnInterruptedBuildLeavesTheEarlierFileAndNoTemporary) {
    // Packing 32 MB of noise takes long enough to be caught halfway.
    std::vector<uint8_t> noise(32 << 20);
    uint32_t state = 26;
    for (uint8_t& b : noise) {
        state = state * 1103515245u + 12345u;
        // The top byte of the state is used because the low bits of such a generator repeat after
        // short periods and would make the noise easier to pack.
        b = uint8_t(state >> 24);
    }
    WriteFile(Path("in/kel.txt"), Bytes("hello"));
    WriteFile(Path("in/film.bin"), noise);
    const std::string dat = Path("kel.dat").string();
    WriteFile(dat, Bytes("the earlier file"));
    // Looks for the temporary by the start of its name, which is a dot, the output's own name and
    // .tmp-. It lies beside the output, so one level of the folder is enough.
    const auto temporary = [&] {
        for (const auto& entry : fs::directory_iterator(root_)) {
            if (entry.path().filename().string().starts_with(".kel.dat.tmp-")) return true;
        }
        return false;
    };
    for (const auto& [signal, name] :
         {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}}) {
        SCOPED_TRACE(name);
        // Start is used without Finish here, since the signal must be sent while the tool is still
        // running.
        const pid_t pid = Start({"build", Path("in").string(), "-o", dat, "--pack", "all"});
        ASSERT_GT(pid, 0);
        // The temporary is made first, so the build is under way once it is there.
        for (int wait = 0; wait < 20000 && !temporary(); ++wait) usleep(1000);
        // The wait above polls about once a millisecond for up to 20000 rounds, roughly 20
        // seconds. If no temporary has appeared by then, the signal is sent all the same and the
        // checks below decide.
        kill(pid, signal);
        int ended = 0;
        const Result r = Finish(pid, &ended);
        // The tool must end by the signal itself and still print its line and remove the temporary
        // first. A tool that caught the signal and exited with a code would give 0 here, so a
        // calling shell could not tell that it had been interrupted.
        ASSERT_EQ(ended, signal) << "the build ended before the signal came: " << r.status;
        EXPECT_EQ(r.err,
                  "kelpack: stopped by " + std::string(name) + "; " + dat + " is as it was\n");
        EXPECT_EQ(ReadFile(dat), Bytes("the earlier file"));
        EXPECT_FALSE(temporary()) << "the temporary is taken away";
    }
}

TEST_F(KelpackTest, CheckShowsEveryNameOnOneLine) {
    WriteFile(Path("in/config.txt"), Bytes("<SETENGINE text>\n"));
    WriteFile(Path("in/kel.txt"), Bytes("Hello\n"));
    // A name that would read as a finding of its own if printed as it is.
    const std::string forged = "a\nkel.txt:1:1: error: forged.png";
    WriteFile(Path("in") / forged, Bytes("not a picture"));
    // kel.txt is written again with a reference to the oddly named picture, so the name can reach
    // the output both as a file and through the text that mentions it.
    WriteFile(Path("in/kel.txt"), Bytes("<IMAGE src=\"" + forged + "\">Hello\n"));
    const Result r = Run({"check", Path("in").string()});
    const std::string out(r.out.begin(), r.out.end());
    // A raw newline in the output would start a line that looks like a finding in kel.txt. The
    // name must still be shown, with the newline written as \x0a, so the next check keeps the tool
    // from passing by leaving it out.
    EXPECT_EQ(out.find("\nkel.txt:1:1: error: forged"), std::string::npos) << out;
    EXPECT_NE(out.find("a\\x0akel.txt"), std::string::npos) << out;
}

TEST_F(KelpackTest, HelpAndVersionGoToStandardOutput) {
    const Result help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(std::string(help.out.begin(), help.out.end()).starts_with("usage: kelpack build"));
    EXPECT_EQ(help.err, "");
    const Result version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::string(version.out.begin(), version.out.end()).starts_with("kelpack "));
}

TEST_F(KelpackTest, BundleIsThePlayerThenTheDataFileAndReadsLikeIt) {
    const auto files = SampleFiles();
    for (const auto& [name, bytes] : files) WriteFile(Path("in") / name, bytes);
    const std::string dat = Path("kel.dat").string();
    ASSERT_EQ(Run({"build", Path("in").string(), "-o", dat}).status, 0);
    const std::string player = WritePlayer(Path("player"));
    const std::string bundle = Path("invitation").string();
    const Result made = Run({"bundle", dat, "-o", bundle, "--player", player});
    ASSERT_EQ(made.status, 0) << made.err;

    const std::vector<uint8_t> playerBytes = ReadFile(player);
    const std::vector<uint8_t> data = ReadFile(dat);
    std::vector<uint8_t> expected = playerBytes;
    expected.insert(expected.end(), data.begin(), data.end());
    // The trailer is computed from the two sizes and comes last, after the player and the data
    // file. The whole bundle is compared, so a stray byte between the parts would fail.
    const auto trailer = MakeBundleTrailer({playerBytes.size(), data.size()});
    expected.insert(expected.end(), trailer.begin(), trailer.end());
    EXPECT_EQ(ReadFile(bundle), expected);
    const fs::perms exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    EXPECT_EQ(fs::status(bundle).permissions() & exec, exec);

    // Every reading command sees the data file inside.
    EXPECT_EQ(Run({"verify", bundle}).status, 0);
    EXPECT_EQ(Run({"list", bundle}).out, Run({"list", dat}).out);
    for (const auto& [name, bytes] : files) EXPECT_EQ(Run({"cat", bundle, name}).out, bytes);
    ASSERT_EQ(Run({"extract", bundle, "-o", Path("out").string()}).status, 0);
    EXPECT_EQ(ReadFile(Path("out/config.txt")), files[0].second);

    // A bundle as either input gives its parts back: rebundling changes nothing.
    const std::string again = Path("again").string();
    // The bundle serves as data file and as player. Each part has to be taken out of it by its
    // trailer; copying the input whole would nest one bundle inside the other and change the
    // bytes.
    ASSERT_EQ(Run({"bundle", bundle, "-o", again, "--player", bundle}).status, 0);
    EXPECT_EQ(ReadFile(again), expected);
    // Replacing the bundle in place works too, as the output is written aside first.
    WriteFile(Path("in/config.txt"), Bytes("<STATUS y=2>"));
    ASSERT_EQ(Run({"build", Path("in").string(), "-o", dat}).status, 0);
    // The output is also the player input here, which works for a bundle, while a plain player as
    // its own output is refused. The old bundle has to be read completely before its name is taken
    // over.
    ASSERT_EQ(Run({"bundle", dat, "-o", bundle, "--player", bundle}).status, 0);
    EXPECT_EQ(Run({"cat", bundle, "config.txt"}).out, Bytes("<STATUS y=2>"));
    EXPECT_EQ(Run({"verify", bundle}).status, 0);
}

TEST_F(KelpackTest, BundleFindsThePlayerOfItsOwnBuild) {
    const fs::path kel = fs::path(KEL_BINARY_DIR) / "src/app/kel";
    if (!fs::exists(kel)) GTEST_SKIP() << "this build has no player";
    WriteFile(Path("in/kel.txt"), Bytes("hello"));
    const std::string dat = Path("kel.dat").string();
    ASSERT_EQ(Run({"build", Path("in").string(), "-o", dat}).status, 0);
    // No --player is given, so the tool has to find the player that was built along with it.
    const Result r = Run({"bundle", dat, "-o", Path("invitation").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> player = ReadFile(kel);
    const std::vector<uint8_t> bundle = ReadFile(Path("invitation"));
    // This must hold before the next comparison, which reads as many bytes from the bundle as the
    // player has and would otherwise run past its end.
    ASSERT_GT(bundle.size(), player.size());
    EXPECT_TRUE(std::equal(player.begin(), player.end(), bundle.begin()));
}

TEST_F(KelpackTest, UnreadableFolderGivesOneLine) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    WriteFile(Path("in/locked/a.txt"), Bytes("a"));
    fs::permissions(Path("in/locked"), fs::perms::none);
    const Result r = Run({"build", Path("in").string(), "-o", Path("x.dat").string()});
    // The permissions come back before the checks and before the fixture removes the folder, which
    // could not list a folder without read permission.
    fs::permissions(Path("in/locked"), fs::perms::owner_all);
    ExpectOneLineFailure(r);
    EXPECT_FALSE(fs::exists(Path("x.dat")));
}

// Stands in for the web player: kelpack web checks only the marks the build leaves.
void WriteWebPlayer(const fs::path& folder) {
    // The name KelPlayer is what separates this script from a foreign one in the refusal test. The
    // many small functions after it give the packer repetitive text of a realistic kind.
    std::string script = "var KelPlayer = (function () { /* the player */ })();\n";
    for (int i = 0; i < 2000; ++i) script += "function f" + std::to_string(i) + "() {}\n";
    WriteFile(folder / "kel-web.js", Bytes(script));
    // These eight bytes open a WebAssembly module: the four-byte magic and version 1. The filler
    // after them shifts every 512 bytes, so misplaced blocks do not compare equal.
    std::vector<uint8_t> wasm = {0, 'a', 's', 'm', 1, 0, 0, 0};
    for (int i = 0; i < 50000; ++i) wasm.push_back(uint8_t(i * 7 + (i >> 9)));
    WriteFile(folder / "kel-web.wasm", wasm);
}

std::vector<uint8_t> FromBase64(std::string_view text) {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = std::strchr(digits, c);
        // Decoding ends at the padding or at the first character outside the alphabet, such as a
        // line break. Text broken into lines would therefore come out cut short and fail the
        // comparison.
        if (c == '=' || !at) break;
        bits = bits << 6 | uint32_t(at - digits);
        // Six bits are added per character, and a byte is taken once eight are there. For QQ== the
        // two digits are 16 and 16, or 010000 010000; the first eight bits give 41 and the last
        // four are dropped. Older bits move out at the top of the 32-bit value without harm.
        if ((count += 6) >= 8) {
            count -= 8;
            out.push_back(uint8_t(bits >> count));
        }
    }
    return out;
}

std::vector<uint8_t> Gunzip(const std::vector<uint8_t>& packed) {
    z_stream stream{};
    // 15 asks zlib for the largest window, and the added 16 makes it expect a gzip header and
    // trailer in place of its own.
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    // The output has room for 4 MB. Larger contents would not reach the end of the stream in one
    // call, and the check on inflate would report that.
    std::vector<uint8_t> out(1 << 22);
    stream.next_in = const_cast<Bytef*>(packed.data());
    stream.avail_in = uInt(packed.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

// The bytes a page carries under an id, unpacked as the page's loader unpacks them.
std::optional<std::vector<uint8_t>> PagePart(const std::string& page, const std::string& id) {
    const size_t mark = page.find("id=\"" + id + "\"");
    if (mark == std::string::npos) return std::nullopt;
    // The content begins after the end of the opening tag, wherever the id stands among the
    // attributes, and runs to the next closing script tag. Base64 contains no < and so cannot end
    // it early.
    const size_t start = page.find('>', mark) + 1;
    const size_t end = page.find("</script>", start);
    return Gunzip(FromBase64(std::string_view(page).substr(start, end - start)));
}

TEST_F(KelpackTest, WebPageCarriesPlayerAndDataAndTheFolderFormHoldsThem) {
    for (const auto& [name, bytes] : SampleFiles()) WriteFile(Path("in") / name, bytes);
    const std::string dat = Path("kel.dat").string();
    ASSERT_EQ(Run({"build", Path("in").string(), "-o", dat}).status, 0);
    WriteWebPlayer(Path("player"));
    const std::string player = Path("player").string();
    const Result made =
        Run({"web", dat, "-o", Path("invitation.html").string(), "--player", player});
    ASSERT_EQ(made.status, 0) << made.err;

    const std::vector<uint8_t> pageBytes = ReadFile(Path("invitation.html"));
    const std::string page(pageBytes.begin(), pageBytes.end());
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
    EXPECT_NE(page.find("DecompressionStream"), std::string::npos);
    // An id that is not on the page gives nullopt, which differs from any file contents, so a
    // missing part fails the comparison just as a wrong one does.
    EXPECT_EQ(PagePart(page, "kel-program"), ReadFile(Path("player/kel-web.js")));
    EXPECT_EQ(PagePart(page, "kel-wasm"), ReadFile(Path("player/kel-web.wasm")));
    EXPECT_EQ(PagePart(page, "kel-data"), ReadFile(dat));

    // The same inputs give the same page; a bundle gives the page of its data file.
    ASSERT_EQ(Run({"web", dat, "-o", Path("again.html").string(), "--player", player}).status, 0);
    // Gzip headers have a field for a time stamp. Equal pages from two runs show that nothing of
    // the kind varies between them.
    EXPECT_EQ(ReadFile(Path("again.html")), pageBytes);
    const std::string bundle = Path("invitation").string();
    ASSERT_EQ(Run({"bundle", dat, "-o", bundle, "--player", WritePlayer(Path("kel"))}).status, 0);
    ASSERT_EQ(Run({"web", bundle, "-o", Path("bundled.html").string(), "--player", player}).status,
              0);
    EXPECT_EQ(ReadFile(Path("bundled.html")), pageBytes);

    // The folder form: the page fetches the three files beside it.
    const Result site = Run({"web", dat, "--site", Path("site").string(), "--player", player});
    ASSERT_EQ(site.status, 0) << site.err;
    EXPECT_EQ(ReadFile(Path("site/kel.dat")), ReadFile(dat));
    EXPECT_EQ(ReadFile(Path("site/kel-web.js")), ReadFile(Path("player/kel-web.js")));
    EXPECT_EQ(ReadFile(Path("site/kel-web.wasm")), ReadFile(Path("player/kel-web.wasm")));
    const std::vector<uint8_t> indexBytes = ReadFile(Path("site/index.html"));
    const std::string index(indexBytes.begin(), indexBytes.end());
    // In the folder form the program and data must not be embedded a second time. The page has to
    // name kel.dat instead, since it fetches it from beside itself.
    EXPECT_EQ(index.find("id=\"kel-wasm\""), std::string::npos);
    EXPECT_EQ(index.find("id=\"kel-data\""), std::string::npos);
    EXPECT_NE(index.find("kel.dat"), std::string::npos);
}

TEST_F(KelpackTest, WebRefusesWhatIsNoWebPlayerOrNoDataFile) {
    WriteFile(Path("in/kel.txt"), Bytes("hello"));
    const std::string dat = Path("kel.dat").string();
    ASSERT_EQ(Run({"build", Path("in").string(), "-o", dat}).status, 0);
    WriteWebPlayer(Path("player"));
    WriteWebPlayer(Path("no-wasm"));
    WriteFile(Path("no-wasm/kel-web.wasm"), Bytes("MZ not wasm at all"));
    WriteWebPlayer(Path("other-script"));
    WriteFile(Path("other-script/kel-web.js"), Bytes("var Module = {};"));
    const std::string page = Path("page.html").string();
    // The last cases are wrong in other ways: no player named, a page and a folder asked for
    // together, neither of them asked for, and an input that is no data file or does not exist.
    const std::vector<std::vector<std::string>> cases = {
        {"web", dat, "-o", page, "--player", Path("missing").string()},
        {"web", dat, "-o", page, "--player", Path("in").string()},
        {"web", dat, "-o", page, "--player", Path("no-wasm").string()},
        {"web", dat, "-o", page, "--player", Path("other-script").string()},
        {"web", dat, "-o", page},
        {"web", dat, "-o", page, "--site", Path("site").string(), "--player",
         Path("player").string()},
        {"web", dat, "--player", Path("player").string()},
        {"web", Path("in/kel.txt").string(), "-o", page, "--player", Path("player").string()},
        {"web", Path("nothing.dat").string(), "-o", page, "--player", Path("player").string()},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[args.size() - 1]);
        ExpectOneLineFailure(Run(args));
        EXPECT_FALSE(fs::exists(page));
        EXPECT_FALSE(fs::exists(Path("site")));
    }
}

TEST_F(KelpackTest, WebOutputsReplaceOnlyRegularFilesAndNeverTheirDataFile) {
    WriteFile(Path("in/kel.txt"), Bytes("hello"));
    const fs::path work = Path("work");
    const std::string dat = (work / "kel.dat").string();
    fs::create_directories(work / "folder");
    ASSERT_EQ(Run({"build", Path("in").string(), "-o", dat}).status, 0);
    WriteWebPlayer(Path("player"));
    const std::string player = Path("player").string();
    ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0644), 0);
    WriteFile(work / "elsewhere", Bytes("elsewhere"));
    fs::create_symlink(work / "elsewhere", work / "link");
    fs::create_symlink(work / "folder", work / "folder-link");
    // Folder forms with one name taken by something that is no regular file.
    fs::create_directories(work / "site-index");
    fs::create_symlink(work / "elsewhere", work / "site-index/index.html");
    fs::create_directories(work / "site-data");
    ASSERT_EQ(::mkfifo((work / "site-data/kel.dat").c_str(), 0644), 0);
    // A folder takes the name of the last player file. The other names in that folder form are
    // free, so a tool that checked each name just before writing it could already have left files
    // behind.
    fs::create_directories(work / "site-wasm/kel-web.wasm");
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"-o", (work / "fifo").string()}, "is not a regular file"},
        {{"-o", (work / "link").string()}, "is a link"},
        {{"-o", (work / "folder").string()}, "is not a regular file"},
        {{"-o", dat}, "would replace the data file"},
        {{"--site", (work / "site-index").string()}, "is a link"},
        {{"--site", (work / "site-data").string()}, "is not a regular file"},
        {{"--site", (work / "site-wasm").string()}, "is not a regular file"},
        {{"--site", (work / "folder-link").string()}, "refusing to follow a link"},
        {{"--site", (work / "elsewhere").string()}, "not a folder"},
        {{"--site", work.string()}, "would replace the data file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"web", dat, "--player", player};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[1]);
        const auto before = Tree(work);
        const Result r = Run(args);
        ExpectOneLineFailure(r);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        // For the folder forms this also shows that none of the files was written before the
        // blocked name was found.
        EXPECT_TRUE(Tree(work) == before) << "a file changed in the work folder";
    }
}

}  // namespace
}  // namespace kel
