// The language server driven through its pipes: framing, malformed and unknown messages,
// the life cycle, and the checker's findings over unsaved text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lsp_process.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using lsp::Json;
using testing::LspProcess;

// Carries id 1, the id the tests wait for before going on.
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"processId":null,"rootUri":null,"capabilities":{}}})";

// Method and params are pasted in as they are, without escaping. Params must therefore be JSON
// text already, and a case can pass raw bytes or escapes through the method name.
std::string Request(int id, const std::string& method, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method +
           R"(","params":)" + params + "}";
}
// Without an id the message is a notification, to which JSON-RPC allows no answer.
std::string Notification(const std::string& method, const std::string& params) {
    return R"({"jsonrpc":"2.0","method":")" + method + R"(","params":)" + params + "}";
}
// Builds the same framing as LspProcess::Send but as a string, so well-framed cases can sit in one
// table with those whose headers are broken on purpose.
std::string Framed(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A folder of its own under the test's temporary folder.
struct TestFolder {
    fs::path path;
    explicit TestFolder(const std::string& name, const std::map<std::string, std::string>& files) {
        // The process id keeps test processes running at the same time out of each other's
        // folders; remove_all then clears what an earlier run with the same id left behind.
        path = fs::temp_directory_path() / ("kel-lsp-" + name + "-" + std::to_string(getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
        for (const auto& [file, bytes] : files) {
            fs::create_directories((path / file).parent_path());
            // Binary mode keeps the \r\n line ends as given. The temporary stream closes at the
            // end of the statement, so the bytes are written before a server starts.
            std::ofstream(path / file, std::ios::binary) << bytes;
        }
    }
    // The tests declare the folder before the server, so the server is destroyed first and its
    // process is gone before the files are deleted.
    ~TestFolder() { fs::remove_all(path); }
    // The path is not percent-encoded, so file names given here must need no encoding in a URI.
    std::string Uri(const std::string& file) const { return "file://" + (path / file).string(); }
    // Every file with its size and time, to show nothing was written.
    std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> Listing() const {
        std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> files;
        for (const auto& e : fs::recursive_directory_iterator(path)) {
            // Directories are listed too, with size 0, so a file added or removed shows as a
            // changed map.
            files[e.path().string()] = {e.is_regular_file() ? e.file_size() : 0,
                                        e.last_write_time()};
        }
        return files;
    }
};

// Compares the id and not the outcome, so an error answer counts as a reply as well.
bool IsReply(const Json& m, int id) {
    return m["id"].Int() == id && (m.members.size() > 0);
}

// One row of the table below. Besides an error code and 0, expectedError can be -1: one answer
// that has a null result and no error.
struct BadMessage {
    const char* name;
    std::string bytes;  // as written to the server, framing and all
    int expectedError;  // the error code of the answer; 0: no answer at all
};

// One server takes all the cases in turn, so a case also shows that the ones before it left the
// server working. Each is followed by a valid probe request, and whatever arrives before the
// probe's answer is taken as the answer to the case.
TEST(LspProtocol, AnswersEveryMalformedOrUnknownMessageAndKeepsServing) {
    // The brackets balance, so this is well-formed JSON and its depth is the only ground for
    // refusing it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::vector<BadMessage> cases = {
        {"not JSON", Framed("{\"jsonrpc\":\"2.0\",\"id\":"), -32700},
        {"JSON with trailing bytes", Framed("{} {}"), -32700},
        {"a bare number", Framed("42"), -32600},
        {"a batch", Framed(R"([{"jsonrpc":"2.0","id":5,"method":"shutdown"}])"), -32600},
        {"no method", Framed(R"({"jsonrpc":"2.0","params":{}})"), -32600},
        {"a method that is no string", Framed(R"({"jsonrpc":"2.0","id":7,"method":12})"), -32600},
        {"an id that is an object", Framed(R"({"jsonrpc":"2.0","id":{},"method":"shutdown"})"),
         -32600},
        {"an unknown request", Framed(Request(8, "workspace/frobnicate", "{}")), -32601},
        {"a request of $/", Framed(Request(9, "$/cancelRequest", "{}")), -32601},
        {"an unknown notification", Framed(Notification("$/setTrace", R"({"value":"off"})")), 0},
        {"a client's response", Framed(R"({"jsonrpc":"2.0","id":3,"result":null})"), 0},
        {"completion with params not an object",
         Framed(Request(10, "textDocument/completion", "[]")), -32602},
        {"a second initialize", Framed(kInitialize), -32600},
        {"nested 100000 deep", Framed(deep), -32700},
        {"no Content-Length", "Content-Type: x\r\n\r\n", -32700},
        {"a Content-Length that is no number", "Content-Length: 12x\r\n\r\n", -32700},
        {"a negative Content-Length", "Content-Length: -5\r\n\r\n", -32700},
        {"a header line of 1 MB", "X-" + std::string(1 << 20, 'a') + "\r\n\r\n", -32700},
        {"a message of 80 MB", "Content-Length: 83886080\r\n\r\n" + std::string(83886080, ' '),
         -32600},
        {"a string with bytes that are not UTF-8 and escapes",
         Framed(Request(11, "x/\xff\xfe\\u0000\\ud800", "{}")), -32601},
        {"didChange of a document never opened",
         Framed(Notification(
             "textDocument/didChange",
             R"({"textDocument":{"uri":"file:///nowhere/kel.txt","version":2},"contentChanges":[{"text":"x"}]})")),
         0},
        {"didOpen without text",
         Framed(Notification("textDocument/didOpen", R"({"textDocument":{"uri":5}})")), 0},
        {"hover on a document never opened",
         Framed(Request(
             12, "textDocument/hover",
             R"({"textDocument":{"uri":"file:///nowhere"},"position":{"line":-4,"character":1e300}})")),
         -1},  // answered with a null result
    };
    LspProcess server;
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(server.Send(kInitialize));
    ASSERT_TRUE(server.ReadUntil([](const Json& m) { return IsReply(m, 1); }));
    // Probe ids run from 1001 up, clear of the ids from 1 to 12 used by the cases.
    int probe = 1000;
    for (const BadMessage& c : cases) {
        SCOPED_TRACE(c.name);
        // Sent raw because the table's bytes already hold their own header, right or wrong.
        ASSERT_TRUE(server.SendRaw(c.bytes));
        ++probe;
        // The probe makes silence testable without waiting for a timeout: if its answer comes
        // first, the case got none. This relies on the server answering in the order of the input.
        ASSERT_TRUE(server.Send(Request(
            probe, "textDocument/hover",
            R"({"textDocument":{"uri":"file:///none"},"position":{"line":0,"character":0}})")));
        std::vector<Json> before;
        const auto reply = server.ReadUntil([&](const Json& m) {
            if (m["id"].Int() == probe) return true;
            // Kept rather than skipped, so that an unexpected or second answer is counted below.
            before.push_back(m);
            return false;
        });
        // Must stop the test here, since reply is dereferenced next and later cases need a live
        // server.
        ASSERT_TRUE(reply) << "no answer after the message: the server hangs or died";
        EXPECT_TRUE((*reply)["result"].IsNull());
        if (c.expectedError == 0) {
            EXPECT_TRUE(before.empty()) << lsp::WriteJson(before.front());
        } else if (c.expectedError == -1) {
            // Exactly one answer is required; the assertion also guards the indexing that follows.
            ASSERT_EQ(before.size(), 1u);
            EXPECT_TRUE(before[0]["result"].IsNull());
            EXPECT_TRUE(before[0]["error"].IsNull());
        } else {
            ASSERT_EQ(before.size(), 1u);
            EXPECT_EQ(before[0]["error"]["code"].Int(0), c.expectedError)
                << lsp::WriteJson(before[0]);
            EXPECT_TRUE(before[0]["error"]["message"].IsString());
        }
    }
    ASSERT_TRUE(server.Send(Request(2, "shutdown", "null")));
    ASSERT_TRUE(server.ReadUntil([](const Json& m) { return IsReply(m, 2); }));
    // Between shutdown and exit the server still has to answer, but with an invalid request error
    // instead of a hover result.
    ASSERT_TRUE(server.Send(Request(3, "textDocument/hover", "{}")));
    const auto late = server.ReadUntil([](const Json& m) { return IsReply(m, 3); });
    ASSERT_TRUE(late);
    EXPECT_EQ((*late)["error"]["code"].Int(0), -32600);
    ASSERT_TRUE(server.Send(Notification("exit", "null")));
    // Status 0 needs the shutdown request before exit; LifeCycle checks the opposite case, which
    // gives 1.
    EXPECT_EQ(server.Wait(), 0);
}

// Each block starts its own server, because the life cycle can be run through only once per
// process.
TEST(LspProtocol, LifeCycle) {
    {
        SCOPED_TRACE("a request before initialize");
        LspProcess server;
        ASSERT_TRUE(server.Send(Request(4, "textDocument/hover", "{}")));
        // ReadJson rather than ReadUntil: the error has to be the very first message the server
        // sends.
        const auto reply = server.ReadJson();
        ASSERT_TRUE(reply);
        // The Language Server Protocol's code for a server not yet initialized.
        EXPECT_EQ((*reply)["error"]["code"].Int(0), -32002);
        ASSERT_TRUE(server.Send(Notification("exit", "null")));
        EXPECT_EQ(server.Wait(), 1) << "exit without shutdown is an error";
    }
    {
        SCOPED_TRACE("a message cut short at the end of input");
        LspProcess server;
        // Announces 100 bytes but sends 10, so the server is still waiting for the body when its
        // input ends.
        ASSERT_TRUE(server.SendRaw("Content-Length: 100\r\n\r\n{\"jsonrpc\""));
        server.CloseInput();
        EXPECT_EQ(server.Wait(), 1);
    }
    {
        SCOPED_TRACE("input ending between headers");
        LspProcess server;
        // Stops inside a header name, before any blank line, so no message has begun to be read.
        ASSERT_TRUE(server.SendRaw("Content-Len"));
        server.CloseInput();
        EXPECT_EQ(server.Wait(), 1);
    }
    {
        SCOPED_TRACE("the capabilities");
        LspProcess server;
        ASSERT_TRUE(server.Send(kInitialize));
        const auto reply = server.ReadJson();
        ASSERT_TRUE(reply);
        const Json& caps = (*reply)["result"]["capabilities"];
        // In the protocol, 1 means full synchronisation: a change carries the whole new text, as
        // the didChange below does.
        EXPECT_EQ(caps["textDocumentSync"]["change"].Int(), 1);
        EXPECT_TRUE(caps["hoverProvider"].boolean);
        EXPECT_TRUE(caps["definitionProvider"].boolean);
        EXPECT_TRUE(caps["documentSymbolProvider"].boolean);
        EXPECT_TRUE(caps["completionProvider"].IsObject());
    }
}

// The diagnostics of one document, as (line, start, end, severity, message).
struct Diagnostic {
    // The end line is not kept, so a comparison would not notice a range that runs on to another
    // line.
    int64_t line, from, to, severity;
    std::string message;
    bool operator==(const Diagnostic&) const = default;
};
// Keeps the order of the publication, and the comparison with the expected list depends on that
// order too.
std::vector<Diagnostic> DiagnosticsOf(const Json& publication) {
    std::vector<Diagnostic> out;
    for (const Json& d : publication["params"]["diagnostics"].items) {
        out.push_back({d["range"]["start"]["line"].Int(), d["range"]["start"]["character"].Int(),
                       d["range"]["end"]["character"].Int(), d["severity"].Int(),
                       d["message"].string});
    }
    return out;
}

// The result includes the surrounding quotes, so callers paste it in as a complete JSON value.
std::string Escaped(const std::string& text) {
    return lsp::WriteJson(Json::String(text));
}

// The file on disk stays clean while the opened text has three mistakes, so the findings can only
// come from the text sent. Replacing that text with a correct one must then empty the list.
TEST(LspProtocol, FindingsOfUnsavedTextAtTheirPlacesAndClearedWhenMended) {
    const std::string saved = "Hello\r\n";
    TestFolder folder("findings", {{"config.txt", "<SETENGINE text>\r\n"}, {"kel.txt", saved}});
    // Taken before the server starts, so that writes during its start would show as well.
    const auto listing = folder.Listing();
    // The folder reaches the server as its argument, as rootUri in kInitialize is null.
    LspProcess server(folder.path.string());
    ASSERT_TRUE(server.Send(kInitialize));
    ASSERT_TRUE(server.ReadUntil([](const Json& m) { return IsReply(m, 1); }));
    ASSERT_TRUE(server.Send(Notification("initialized", "{}")));

    const std::string uri = folder.Uri("kel.txt");
    // Publications for other documents are passed over by comparing the uri.
    const auto published = [&](const Json& m) {
        return m["method"].string == "textDocument/publishDiagnostics" &&
               m["params"]["uri"].string == uri;
    };
    // A letter of two UTF-8 bytes before the missing picture: one UTF-16 unit.
    const std::string broken =
        "Hello <FONT typ=1 color=FFD278>w\xc3\xb6rld <IMAGE src=missing.png>\r\n<SETPOSS x=1>\r\n";
    ASSERT_TRUE(server.Send(
        Notification("textDocument/didOpen", R"({"textDocument":{"uri":")" + uri +
                                                 R"(","languageId":"kel","version":1,"text":)" +
                                                 Escaped(broken) + "}}")));
    std::optional<Json> found;
    // The first publications may be empty, so up to three are taken, stopping at the first that
    // has findings.
    for (int i = 0; i < 3 && !(found && !DiagnosticsOf(*found).empty()); ++i)
        found = server.ReadUntil(published);
    ASSERT_TRUE(found);
    // Columns count from 0 and the end is exclusive. In the first line typ=1 fills columns 12 to
    // 16, giving 12 and 17. The picture name starts at 48; counted in bytes it would be 49,
    // because of the two-byte letter before it. Severity 1 is an error.
    const std::vector<Diagnostic> expected = {
        {0, 12, 17, 1, "unknown attribute typ of FONT; did you mean type?"},
        {0, 48, 59, 1, "no picture entry missing.png"},
        {1, 1, 8, 1, "unknown command SETPOSS; did you mean SETPOS?"},
    };
    EXPECT_EQ(DiagnosticsOf(*found), expected);

    ASSERT_TRUE(server.Send(Notification(
        "textDocument/didChange",
        R"({"textDocument":{"uri":")" + uri +
            R"(","version":2},"contentChanges":[{"text":"Hello <FONT type=1>world\r\n"}]})")));
    // Takes just the next publication for this document, so that one must already be empty.
    const auto mended = server.ReadUntil(published);
    ASSERT_TRUE(mended);
    EXPECT_TRUE(DiagnosticsOf(*mended).empty());

    ASSERT_TRUE(server.Send(Request(2, "shutdown", "null")));
    ASSERT_TRUE(server.ReadUntil([](const Json& m) { return IsReply(m, 2); }));
    ASSERT_TRUE(server.Send(Notification("exit", "null")));
    EXPECT_EQ(server.Wait(), 0);
    // Compared after the process has ended, when it can no longer write.
    EXPECT_EQ(folder.Listing(), listing) << "the server wrote into the folder";
}

// Asks for shutdown right after start, with a large folder, and limits the time until the process
// is gone.
TEST(LspProtocol, ExitsAtOnceWhileALongCheckRuns) {
    // 1,000 documents take the checker seconds; exit must not wait for it.
    std::map<std::string, std::string> files = {
        {"config.txt",
         "<SETPAGEBORDERS left=100 right=1180 top=100 bottom=900>\r\n<SETENGINE text>\r\n"}};
    std::string index;
    for (int i = 1; i <= 1000; ++i) {
        const std::string name = "d" + std::to_string(i) + ".txt";
        // Each document is reached by a button in the index, with ten buttons to a page, so the
        // 1,000 documents give 100 page breaks.
        index += "<BUTTON text=\"" + name + "\" class=1 q=3 data=" + name + "> ";
        if (i % 10 == 0) index += "\r\n<NEXTPAGE>";
        files[name] =
            "<FONT type=0 color=FFFFFF>Document\r\n\r\nA few lines of text for a column.\r\n";
    }
    // Stored after the loop, once the index names all the documents.
    files["kel.txt"] = index;
    TestFolder folder("long", files);
    LspProcess server(folder.path.string());
    ASSERT_TRUE(server.Send(kInitialize));
    ASSERT_TRUE(server.ReadUntil([](const Json& m) { return IsReply(m, 1); }));
    ASSERT_TRUE(server.Send(Notification("initialized", "{}")));
    // The clock starts before shutdown is sent, so a delay in its answer counts as much as one in
    // exiting.
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(server.Send(Request(2, "shutdown", "null")));
    ASSERT_TRUE(server.ReadUntil([](const Json& m) { return IsReply(m, 2); }));
    ASSERT_TRUE(server.Send(Notification("exit", "null")));
    // Waits far longer than the two seconds allowed below, so a slow but correct exit fails on its
    // time and not on its status.
    EXPECT_EQ(server.Wait(std::chrono::seconds(30)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
}

}  // namespace
}  // namespace kel
