// kel-lsp: the language server of the tag language over stdio, for any editor that speaks
// the Language Server Protocol. Messages are framed by a Content-Length header.
#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <kel_build_info.h>
#include "grammar.h"
#include "server.h"

namespace {

// Larger messages are skipped unread: no editor sends a document of this size.
constexpr size_t kMaxMessage = 64u << 20;
constexpr size_t kMaxHeaderLine = 4096;

constexpr const char* kHelp =
    "usage: kel-lsp [FOLDER]\n"
    "       kel-lsp --textmate-grammar | --vim-syntax | --help | --version\n"
    "\n"
    "The language server of KEL's tag language, over stdin and stdout: the checker's\n"
    "findings as you type, completion, documentation on hover, go to definition and the\n"
    "pages and buttons of a document. FOLDER is the presentation's folder; without it the\n"
    "editor's workspace, or the folder holding kel.txt above an opened file.\n";

enum class Header { Line, End, TooLong };

// One header line without its CR LF; End at the end of input.
Header ReadHeaderLine(std::string& line) {
    line.clear();
    for (;;) {
        const int c = std::getchar();
        if (c == EOF) return Header::End;
        if (c == '\n') break;
        if (line.size() >= kMaxHeaderLine) {
            // Swallow the rest of the line; the message it belongs to is lost.
            int d;
            while ((d = std::getchar()) != EOF && d != '\n') {
            }
            return d == EOF ? Header::End : Header::TooLong;
        }
        line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Header::Line;
}

bool HasPrefixNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// Leaves without waiting for a check in progress, which may take seconds on a large folder.
[[noreturn]] void Finish(int code) {
    std::fflush(stdout);
    std::_Exit(code);
}

void Write(const std::string& body) {
    const std::string header = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    std::fwrite(header.data(), 1, header.size(), stdout);
    std::fwrite(body.data(), 1, body.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    if (argc > 2) {
        std::fputs("usage: kel-lsp [FOLDER]\n", stderr);
        return 2;
    }
    if (argc == 2) {
        const std::string arg = argv[1];
        if (arg == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("kel-lsp %s (%s)\n", kel::kVersion, kel::kRevision);
            return 0;
        }
        if (arg == "--textmate-grammar") {
            std::fputs(kel::lsp::TextMateGrammar().c_str(), stdout);
            return 0;
        }
        if (arg == "--vim-syntax") {
            std::fputs(kel::lsp::VimSyntax().c_str(), stdout);
            return 0;
        }
        if (arg == "--stdio") {  // what some clients add; stdio is all there is
        } else {
            folder = arg;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);  // a client gone away ends the input; no signal needed

    kel::lsp::Server server(Write, folder);
    std::string line;
    for (;;) {
        long long length = -1;
        bool lengthBad = false, tooLong = false, any = false;
        for (;;) {
            const Header h = ReadHeaderLine(line);
            if (h == Header::End) Finish(server.ExitCode());
            if (h == Header::TooLong) {
                tooLong = true;
                continue;
            }
            if (line.empty()) {
                if (any || tooLong) break;
                continue;  // blank lines between messages
            }
            any = true;
            if (HasPrefixNoCase(line, "Content-Length:")) {
                char* end = nullptr;
                const char* digits = line.c_str() + std::strlen("Content-Length:");
                while (*digits == ' ' || *digits == '\t') ++digits;
                errno = 0;
                length = std::strtoll(digits, &end, 10);
                if (end == digits || *end || errno || length < 0) lengthBad = true;
            }
        }
        if (tooLong || lengthBad || length < 0) {
            server.TransportError(-32700, tooLong     ? "a header line is too long"
                                          : lengthBad ? "Content-Length is not a number"
                                                      : "a message without Content-Length");
            continue;
        }
        const size_t size = static_cast<size_t>(length);
        if (size > kMaxMessage) {
            char skip[65536];
            for (size_t left = size; left > 0;) {
                const size_t n = std::fread(skip, 1, std::min(left, sizeof skip), stdin);
                if (n == 0) Finish(server.ExitCode());
                left -= n;
            }
            server.TransportError(-32600, "a message of " + std::to_string(size) +
                                              " bytes is larger than the server takes");
            continue;
        }
        std::string body(size, '\0');
        if (size > 0 && std::fread(body.data(), 1, size, stdin) != size) {
            Finish(server.ExitCode());  // cut short at the end of input
        }
        if (!server.Handle(body)) Finish(server.ExitCode());
    }
}
