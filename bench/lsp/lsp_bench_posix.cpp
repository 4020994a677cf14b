// The language server as an editor meets it: from a change to the publication of its
// findings, on the demo and on a folder of 1,000 entries, and from start-up to the first answer.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/lsp/lsp_process.h"

namespace {

namespace fs = std::filesystem;
using kel::lsp::Json;
using kel::testing::LspProcess;

// The id of 1 is what the callers wait for in the reply, so a change here must be matched in their
// ReadUntil conditions.
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"processId":null,"rootUri":null,"capabilities":{}}})";

// Adds the surrounding quotes and escapes what JSON cannot hold raw, such as the quotes and line
// ends of a document, so the result can be spliced straight into a hand-written message.
std::string Quoted(const std::string& text) {
    return kel::lsp::WriteJson(Json::String(text));
}

// Binary mode keeps each \r\n as it is on disk. A file that cannot be opened gives an empty
// string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A folder of 1,000 entries: kel.txt opens 999 documents, ten buttons a page.
fs::path ThousandEntries() {
    const fs::path folder = fs::temp_directory_path() / "kel-lsp-bench-1000";
    // A folder left by an earlier run is used again, so after a change to the generated text it
    // must be deleted by hand.
    if (fs::exists(folder / "kel.txt")) return folder;
    fs::create_directories(folder);
    std::ofstream(folder / "config.txt", std::ios::binary)
        << "<SETPAGEBORDERS left=100 right=1180 top=100 bottom=900>\r\n<SETENGINE text>\r\n";
    std::string index;
    for (int i = 1; i < 1000; ++i) {
        const std::string name = "doc" + std::to_string(i) + ".txt";
        // A page break follows buttons 10, 20 and so on to 990, which makes 100 pages, the last
        // with nine buttons.
        index += "<BUTTON text=\"" + name + "\" class=1 q=3 data=" + name + "> ";
        if (i % 10 == 0) index += "\r\n<NEXTPAGE>";
        std::ofstream(folder / name, std::ios::binary)
            << "<FONT type=0 color=FFFFFF>Document " << i
            << "\r\n\r\nA few lines of text that the layout flows into a column.\r\n";
    }
    // Written last, because its presence is the sign above that the folder is complete.
    std::ofstream(folder / "kel.txt", std::ios::binary) << index << "\r\n";
    return folder;
}

void DiagnosticsAfterChange(benchmark::State& state, const fs::path& folder) {
    if (!fs::exists(folder / "kel.txt")) {
        state.SkipWithError("no folder (build the demo target first)");
        return;
    }
    LspProcess server(folder.string());
    server.Send(kInitialize);
    server.ReadUntil([](const Json& m) { return m["id"].Int() == 1; });
    const std::string uri = "file://" + (folder / "kel.txt").string();
    const std::string text = ReadFile(folder / "kel.txt");
    const auto published = [&](const Json& m) {
        return m["method"].string == "textDocument/publishDiagnostics" && m["params"]["uri"].string == uri;
    };
    server.Send(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":")" + uri +
                R"(","languageId":"kel","version":1,"text":)" + Quoted(text) + "}}}");
    // Takes the findings of the opening itself, or the first timed change would be answered by
    // them.
    server.ReadUntil(published, std::chrono::seconds(60));
    int version = 1;
    for (auto _ : state) {
        // A mistake typed, then taken back: each change has findings of its own to publish.
        const std::string changed = (version % 2 ? "<FONT typ=1>" : "") + text;
        // The text was chosen by the old number: version 1 gives the mistake, sent as version 2,
        // and version 2 gives the plain text, sent as version 3.
        ++version;
        // A change without a range replaces the whole document, so quoting and sending the full
        // text is part of the measured time.
        server.Send(R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":")" + uri +
                    R"(","version":)" + std::to_string(version) + R"(},"contentChanges":[{"text":)" + Quoted(changed) +
                    "}]}}");
        if (!server.ReadUntil(published, std::chrono::seconds(60))) {
            state.SkipWithError("no findings published");
            return;
        }
    }
}

void BM_DiagnosticsAfterChangeDemo(benchmark::State& state) {
    DiagnosticsAfterChange(state, fs::path(KEL_BINARY_DIR) / "demo" / "stage");
}
// Real time, because the work is done in the server's process and this one's CPU time would miss
// it.
BENCHMARK(BM_DiagnosticsAfterChangeDemo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DiagnosticsAfterChange1000Entries(benchmark::State& state) {
    DiagnosticsAfterChange(state, ThousandEntries());
}
BENCHMARK(BM_DiagnosticsAfterChange1000Entries)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartUpToFirstAnswer(benchmark::State& state) {
    for (auto _ : state) {
        LspProcess server((fs::path(KEL_BINARY_DIR) / "demo" / "stage").string());
        server.Send(kInitialize);
        if (!server.ReadUntil([](const Json& m) { return m["id"].Int() == 1; })) {
            state.SkipWithError("no answer");
            return;
        }
        // Ending the server is not timed, and waiting for it keeps it from running on into the
        // next iteration's start-up.
        state.PauseTiming();
        server.Send(R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})");
        server.Send(R"({"jsonrpc":"2.0","method":"exit"})");
        server.Wait();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartUpToFirstAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
