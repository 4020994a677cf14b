/*
 * Answers the editor's JSON-RPC messages and checks the presentation in the background. Handle
 * runs on the caller's thread: it keeps the open documents, answers requests from their text and
 * the tag tables, and asks for a check when something changes. A worker thread copies that state
 * under mutex_, checks it unlocked, and publishes the findings if no newer request has come
 * meanwhile. The state is written by the caller's thread under the lock, so that thread may read
 * it without locking, while pages_ comes from the worker and is locked on both sides. Positions
 * pass through Lines, which converts between bytes and the protocol's UTF-16 units.
 */
#include "server.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "archive/archive.h"
#include "gfx/encoding.h"
#include "platform/system.h"
#include "tag/commands.h"
#include "tag/tag.h"

namespace kel::lsp {
namespace {

namespace fs = std::filesystem;

// JSON-RPC and protocol error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kServerNotInitialized = -32002;

// Changes ASCII letters alone, whatever the locale, so UTF-8 text stays valid and keeps its
// length. Entry names are compared and used as map keys in this form.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
}

// An empty prefix matches everything, which is how completion offers the full list before a letter
// is typed. Together with a test for equal length it serves as a comparison without case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local path of a file: URI, or empty for any other.
std::string PathOfUri(const std::string& uri) {
    if (uri.rfind("file://", 0) != 0) return {};
    std::string path;
    size_t i = 7;
    if (i < uri.size() && uri[i] != '/') {  // file://host/path: only the local host
        const size_t slash = uri.find('/', i);
        if (slash == std::string::npos || uri.substr(i, slash - i) != "localhost") return {};
        i = slash;
    }
    for (; i < uri.size(); ++i) {
        // A '%' without two hex digits after it is kept as it stands.
        if (uri[i] == '%' && i + 2 < uri.size() && HexValue(uri[i + 1]) >= 0 &&
            HexValue(uri[i + 2]) >= 0) {
            const char c = char(HexValue(uri[i + 1]) * 16 + HexValue(uri[i + 2]));
            // A NUL byte would cut the path short in the system calls, so the whole URI is
            // refused.
            if (c == '\0') return {};
            path += c;
            i += 2;
        } else {
            path += uri[i];
        }
    }
    return path;
}

// Escapes byte by byte, so a blank (0x20) becomes %20 and a two-byte UTF-8 letter becomes two
// escapes. A client may escape the same path in another way, which is why Publish prefers the URI
// that the client itself sent for an open document.
std::string UriOfPath(const std::string& path) {
    std::string uri = "file://";
    for (const char c : path) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            std::strchr("/-._~", c)) {
            uri += c;
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            uri += '%';
            uri += kHex[u >> 4];
            uri += kHex[u & 15];
        }
    }
    return uri;
}

bool HoldsPresentation(const fs::path& folder) {
    // With an error code the tests return false for a folder that cannot be read, where the other
    // overloads would throw.
    std::error_code ec;
    return fs::is_regular_file(folder / "kel.txt", ec) ||
           fs::is_regular_file(folder / "config.txt", ec);
}

// The folder's files, with the open documents' unsaved text in place of theirs.
class OverlaySource final : public EntrySource {
  public:
    // The keys of `texts` must be in lower case already, because the lookups convert just the name
    // they are asked for.
    OverlaySource(const std::string& folder, std::map<std::string, std::string> texts)
        : folder_(folder), texts_(std::move(texts)) {}
    std::unique_ptr<uint8_t[]> Load(std::string_view name, size_t& size,
                                    size_t extraBytes) const override {
        const auto it = texts_.find(Lower(std::string(name)));
        if (it == texts_.end()) return folder_.Load(name, size, extraBytes);
        const std::string& text = it->second;
        // The extra bytes are zeroed and not counted in `size`, so a parser that asks for one gets
        // terminated text.
        auto bytes = std::make_unique<uint8_t[]>(text.size() + extraBytes);
        std::memcpy(bytes.get(), text.data(), text.size());
        std::memset(bytes.get() + text.size(), 0, extraBytes);
        size = text.size();
        return bytes;
    }
    std::unique_ptr<EntryReader> OpenReader(std::string_view name) const override {
        // Without this test the reader would stream the saved file, whose content may differ from
        // the unsaved text that Load returns.
        if (texts_.count(Lower(std::string(name)))) return nullptr;
        return folder_.OpenReader(name);
    }

  private:
    FolderSource folder_;
    std::map<std::string, std::string> texts_;  // by lower-case entry name
};

// ---- Places: bytes, lines and UTF-16 code units ----

struct Lines {
    // A view, not a copy: the string behind it must stay alive and unchanged as long as this
    // object is used.
    std::string_view text;
    std::vector<size_t> starts;
    TextEncoding encoding = TextEncoding::Utf8;

    explicit Lines(std::string_view t, TextEncoding e) : text(t), encoding(e) {
        // The first start exists even for empty text, so there is at least one line and RangeOf
        // finds a line for offset 0. Text that ends in a line feed gets an empty last line.
        starts.push_back(0);
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') starts.push_back(i + 1);
        }
    }
    std::string_view Line(size_t line) const {
        if (line >= starts.size()) return {};
        // The next line's start minus one is the line feed, which is left out, as is a CR before
        // it. The test against the line's start keeps an empty line from looking at the byte
        // before it.
        size_t end = line + 1 < starts.size() ? starts[line + 1] - 1 : text.size();
        if (end > starts[line] && text[end - 1] == '\r') --end;
        return text.substr(starts[line], end - starts[line]);
    }
    // UTF-16 code units of the first `bytes` bytes of `line`.
    int64_t Units(size_t line, size_t bytes) const {
        const std::string_view l = Line(line);
        bytes = std::min(bytes, l.size());
        // In this encoding one byte is one character and one UTF-16 unit.
        if (encoding == TextEncoding::Windows1252) return static_cast<int64_t>(bytes);
        int64_t units = 0;
        for (size_t i = 0; i < bytes;) {
            const int32_t n = Utf8SequenceLength(l.data() + i, l.size() - i);
            // A byte that starts no valid sequence counts as one unit and one byte. Offset uses
            // the same rule, so the two conversions agree on broken text.
            if (n <= 0) {
                ++units;
                ++i;
                continue;
            }
            // Four-byte characters lie above U+FFFF and take a surrogate pair, two units; shorter
            // ones take one.
            units += n == 4 ? 2 : 1;
            i += static_cast<size_t>(n);
        }
        return units;
    }
    // The byte offset in the text of a protocol position, clamped to its line.
    size_t Offset(int64_t line, int64_t units) const {
        // A line before the text gives offset 0 and one beyond it the end of the text, so the
        // result can be used as an index into the text without a further test.
        if (line < 0) return 0;
        if (static_cast<size_t>(line) >= starts.size()) return text.size();
        const std::string_view l = Line(static_cast<size_t>(line));
        size_t i = 0;
        // A position in the middle of a surrogate pair moves to the end of the character: with
        // units 1 before a four-byte character, u becomes 2 and i becomes 4. The result therefore
        // does not split a valid sequence.
        for (int64_t u = 0; i < l.size() && u < units;) {
            const int32_t n = encoding == TextEncoding::Windows1252
                                  ? 1
                                  : Utf8SequenceLength(l.data() + i, l.size() - i);
            const size_t step = n <= 0 ? 1 : static_cast<size_t>(n);
            u += n == 4 ? 2 : 1;
            i += step;
        }
        return starts[static_cast<size_t>(line)] + i;
    }
};

Json Position(int64_t line, int64_t character) {
    return Json::Object()
        .Set("line", Json::Number(static_cast<double>(line)))
        .Set("character", Json::Number(static_cast<double>(character)));
}

Json Range(int64_t line, int64_t from, int64_t to) {
    return Json::Object().Set("start", Position(line, from)).Set("end", Position(line, to));
}

Json RangeOf(const Lines& lines, size_t fromOffset, size_t toOffset) {
    const auto place = [&](size_t offset) {
        const size_t line = std::upper_bound(lines.starts.begin(), lines.starts.end(), offset) -
                            lines.starts.begin() - 1;
        return Position(static_cast<int64_t>(line), lines.Units(line, offset - lines.starts[line]));
    };
    return Json::Object().Set("start", place(fromOffset)).Set("end", place(toOffset));
}

// The range a finding at a 1-based line and byte column covers: the word it points at.
Json FindingRange(const Lines& lines, int32_t line, int32_t column) {
    // A finding without a line is shown at the very start of the document.
    if (line <= 0) return Range(0, 0, 0);
    const size_t l = static_cast<size_t>(line - 1);
    const std::string_view text = lines.Line(l);
    // Column 0 counts as the start of the line, and a column past the end is pulled back, so the
    // positions stay inside the line. Example: in <FONT size=3> column 7 gives from 6 and to 12,
    // the text size=3.
    size_t from = column > 0 ? static_cast<size_t>(column - 1) : 0;
    from = std::min(from, text.size());
    size_t to = from;
    if (to < text.size() && text[to] == '<') ++to;
    while (to < text.size() && !std::strchr(" \t>", text[to])) ++to;
    // On a blank or a '>' the word is empty; one byte is taken so that the editor has something to
    // underline.
    if (to == from && to < text.size()) ++to;
    return Range(static_cast<int64_t>(line - 1), lines.Units(l, from), lines.Units(l, to));
}

// ---- Tags around a place ----

struct TagToken {
    // `to` is the byte after the token, so a closing quote belongs to the token while `value`
    // comes without quotes.
    size_t from = 0, to = 0;  // bytes in the line
    std::string name;         // before '=', or the whole token
    bool hasValue = false;
    size_t valueFrom = 0;  // after '=' and an opening quote
    std::string value;
};

// The first token is where callers look for the command word. `tokens` may be empty although
// `inside` is true, as for a lone '<'.
struct TagAt {
    bool inside = false;
    size_t open = 0;  // the '<' in the line
    std::vector<TagToken> tokens;
};

// The tag of `line` that holds byte `at` (a tag still being written runs to the end of
// the line), read token by token with quotes.
TagAt FindTag(std::string_view line, size_t at) {
    // Looks for the '<' in the bytes before `at`, not at `at` itself. Callers that mean the
    // character under the cursor pass at + 1, those that mean the gap before it pass at.
    TagAt tag;
    size_t open = std::string_view::npos;
    for (size_t i = 0; i < at && i < line.size(); ++i) {
        // A later '<' starts over, so the nearest one before `at` counts, even when it stands
        // inside quotes.
        if (line[i] == '<') open = i;
        if (line[i] == '>' && open != std::string_view::npos) {
            // A '>' inside quotes does not close the tag.
            bool quoted = false;
            // Counts quotes since the '<': an odd number means that the '>' lies inside a value.
            // In <A t="x>y" there is one quote before the '>', so the tag stays open.
            for (size_t k = open; k < i; ++k) quoted ^= line[k] == '"';
            if (!quoted) open = std::string_view::npos;
        }
    }
    if (open == std::string_view::npos) return tag;
    tag.inside = true;
    tag.open = open;
    size_t i = open + 1;
    // Reads on past `at` to the end of the tag, so callers also see the attributes after the
    // cursor.
    while (i < line.size() && line[i] != '>') {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] == '>') break;
        TagToken t;
        t.from = i;
        while (i < line.size() && !std::strchr(" \t=>", line[i])) t.name += line[i++];
        if (i < line.size() && line[i] == '=') {
            t.hasValue = true;
            ++i;
            const bool quoted = i < line.size() && line[i] == '"';
            if (quoted) ++i;
            t.valueFrom = i;
            // A quoted value may hold blanks and '>' and, without its closing quote, runs to the
            // end of the line. A bare value ends at the first blank or '>'.
            while (i < line.size() && (quoted ? line[i] != '"' : !std::strchr(" \t>", line[i]))) {
                t.value += line[i++];
            }
            if (quoted && i < line.size()) ++i;
        }
        t.to = i;
        tag.tokens.push_back(std::move(t));
        // strchr also finds the terminator, so a NUL byte in the line ends a name before it
        // begins. This step moves past it; without it the loop would not end.
        if (i == t.from) ++i;
    }
    return tag;
}

// Compares whole words without case. It returns the address of the table's own element, not of a
// copy, because Symbols compares that address with the one from FindCommand.
const CommandInfo* CommandOfWord(std::string_view word) {
    for (const CommandInfo& c : Commands()) {
        if (word.size() == std::strlen(c.word) && StartsWithNoCase(c.word, word)) return &c;
    }
    return nullptr;
}

const AttributeInfo* AttributeOf(const CommandInfo& command, std::string_view name) {
    for (const AttributeInfo& a : command.attributes) {
        if (name.size() == std::strlen(a.name) && StartsWithNoCase(a.name, name)) return &a;
    }
    return nullptr;
}

// Whether the value of this attribute names an entry of the folder.
bool NamesEntry(const CommandInfo& command, const AttributeInfo& attribute) {
    const std::string_view name = attribute.name;
    if (attribute.kind != ValueKind::String) return false;
    if (name == "src" || name == "data" || name == "file") return true;
    // With other commands `text` holds words to show, as in a button's caption, so the command
    // decides whether it names an entry.
    if (name == "text") {
        return command.code == kScroll || command.code == kJumpy || command.code == kSlideshow ||
               command.code == kScript;
    }
    // Here too the attribute alone is not enough: `name` points to a file just for the commands
    // that play music.
    if (name == "name") {
        return command.code == kPlayMp3 || command.code == kPlayMod || command.code == kPlayAhx;
    }
    return false;
}

// Whether the value of this attribute is a font number.
bool NamesFont(const CommandInfo& command, const AttributeInfo& attribute) {
    return std::string_view(attribute.name) == "font" ||
           (command.code == kFont && std::string_view(attribute.name) == "type");
}

const char* KindWord(ValueKind kind) {
    switch (kind) {
        case ValueKind::Integer:
            return "number";
        case ValueKind::Colour:
            return "colour RRGGBB";
        case ValueKind::String:
            return "text";
        case ValueKind::Flag:
            return "flag";
        case ValueKind::FlagOrColour:
            return "flag or colour RRGGBB";
        case ValueKind::FlagOrString:
            return "flag or text";
        case ValueKind::Moment:
            return "moment (ISO 8601)";
    }
    return "";
}

std::string AttributeDetail(const AttributeInfo& a) {
    std::string detail = KindWord(a.kind);
    // A default that is null or empty is left out. A number with the default 5 gives "number,
    // default 5".
    if (a.defaultText && *a.defaultText) detail += std::string(", default ") + a.defaultText;
    return detail;
}

std::string CommandMarkdown(const CommandInfo& c) {
    std::string text = std::string("**") + c.word + "**: " + c.doc;
    // This line feed and the one that begins the first item make an empty line, which separates
    // the list from the paragraph in Markdown.
    if (!c.attributes.empty()) text += "\n";
    for (const AttributeInfo& a : c.attributes) {
        text += std::string("\n- `") + a.name + "` (" + AttributeDetail(a) + "): " + a.doc;
    }
    return text;
}

Json Markdown(std::string text) {
    return Json::Object().Set("kind", Json::String("markdown")).Set("value", Json::String(text));
}

// LSP kinds.
constexpr int kItemProperty = 10;
constexpr int kItemValue = 12;
constexpr int kItemKeyword = 14;
constexpr int kItemFile = 17;
constexpr int kSymbolNamespace = 3;
constexpr int kSymbolEvent = 24;

}  // namespace

// ---- The server ----

Server::Server(Send send, std::string folder) : send_(std::move(send)) {
    if (!folder.empty()) {
        // Made absolute because the URIs built from it need a full path and because EntryOfUri
        // compares it with the full paths that clients send.
        folder_ = Utf8FromPath(fs::absolute(PathFromUtf8(folder)).lexically_normal());
    }
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
    // Started last, since Work reads folder_ and the other members as soon as it runs. The
    // trailing slashes are gone by then, as UriOfEntry adds its own.
    worker_ = std::thread([this] { Work(); });
}

Server::~Server() {
    {
        // Set under the lock so that the worker cannot miss it between testing its condition and
        // going to sleep. The join then waits for a check in progress to finish.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void Server::SendMessage(const Json& message) {
    const std::string body = WriteJson(message);
    // Replies come from the caller's thread and diagnostics from the worker; this lock keeps two
    // messages from mixing. The text is made before it is taken, so the lock covers just the
    // sending.
    std::lock_guard lock(sendMutex_);
    send_(body);
}

void Server::Reply(const Json& id, Json result) {
    SendMessage(Json::Object()
                    .Set("jsonrpc", Json::String("2.0"))
                    .Set("id", id)
                    .Set("result", std::move(result)));
}

void Server::ReplyError(const Json& id, int code, const std::string& message) {
    SendMessage(Json::Object()
                    .Set("jsonrpc", Json::String("2.0"))
                    .Set("id", id)
                    .Set("error", Json::Object()
                                      .Set("code", Json::Number(code))
                                      .Set("message", Json::String(message))));
}

void Server::Notify(const std::string& method, Json params) {
    SendMessage(Json::Object()
                    .Set("jsonrpc", Json::String("2.0"))
                    .Set("method", Json::String(method))
                    .Set("params", std::move(params)));
}

void Server::TransportError(int code, const std::string& message) {
    // The framing failed before a message could be read, so there is no id to answer and null is
    // sent in its place.
    ReplyError(Json(), code, message);
}

// Returns false for "exit" alone; after errors it returns true, so one bad message does not end
// the session.
bool Server::Handle(std::string_view body) {
    std::string error;
    const std::optional<Json> parsed = ParseJson(body, error);
    if (!parsed) {
        ReplyError(Json(), kParseError, "not JSON: " + error);
        return true;
    }
    const Json& message = *parsed;
    const Json& id = message["id"];
    const Json& method = message["method"];
    // A missing id and an id of null look the same here: both make the message a notification.
    const bool idValid = id.IsNumber() || id.IsString();
    if (!message.IsObject() || !method.IsString() || !(id.IsNull() || idValid)) {
        // A response from the client (it has no method) needs no answer.
        if (message.IsObject() && method.IsNull() && idValid) return true;
        // An id of the wrong type is not sent back; null takes its place.
        ReplyError(idValid ? id : Json(), kInvalidRequest, "not a JSON-RPC request");
        return true;
    }
    const std::string& name = method.string;
    const Json& params = message["params"];
    const bool request = idValid;

    // Tested before the state checks, so the client can end the server before initialize and after
    // shutdown alike.
    if (name == "exit") return false;
    if (!request) {
        // A notification has no reply, so one that comes at the wrong time is dropped without an
        // error.
        if (!initialized_ || shutdown_) return true;
        if (name == "textDocument/didOpen")
            DidOpen(params);
        else if (name == "textDocument/didChange")
            DidChange(params);
        else if (name == "textDocument/didClose")
            DidClose(params);
        else if (name == "textDocument/didSave")
            DidSave(params);
        else if (name == "initialized")
            AskForCheck(true);
        return true;  // any other notification is ignored, as the protocol asks
    }
    if (name == "initialize") {
        if (initialized_) {
            ReplyError(id, kInvalidRequest, "initialize was already sent");
            return true;
        }
        Initialize(id, params);
        return true;
    }
    // These two tests stand before the dispatch below, so the methods there can rely on initialize
    // having been handled and shutdown not yet.
    if (!initialized_) {
        ReplyError(id, kServerNotInitialized, "initialize first");
        return true;
    }
    if (shutdown_) {
        ReplyError(id, kInvalidRequest, "the server is shutting down");
        return true;
    }
    if (name == "shutdown") {
        // From here on requests are refused and notifications dropped, but the process lives until
        // "exit" arrives.
        shutdown_ = true;
        Reply(id, Json());
        return true;
    }
    // Limited to the known methods, so an unknown one with odd params still gets "unknown method"
    // as its answer.
    if (!params.IsObject() &&
        (name == "textDocument/completion" || name == "textDocument/hover" ||
         name == "textDocument/definition" || name == "textDocument/documentSymbol")) {
        ReplyError(id, kInvalidParams, "params must be an object");
        return true;
    }
    if (name == "textDocument/completion")
        Reply(id, Completion(params));
    else if (name == "textDocument/hover")
        Reply(id, Hover(params));
    else if (name == "textDocument/definition")
        Reply(id, Definition(params));
    else if (name == "textDocument/documentSymbol")
        Reply(id, Symbols(params));
    else
        ReplyError(id, kMethodNotFound, "unknown method " + name);
    return true;
}

void Server::Initialize(const Json& id, const Json& params) {
    // A folder given at the start wins over what the client sends. Otherwise the first workspace
    // folder is tried, then rootUri, then rootPath, each one when those before it gave no path.
    if (folder_.empty()) {
        std::string root;
        const Json& folders = params["workspaceFolders"];
        if (folders.IsArray() && !folders.items.empty())
            root = PathOfUri(folders.items[0]["uri"].string);
        if (root.empty() && params["rootUri"].IsString())
            root = PathOfUri(params["rootUri"].string);
        if (root.empty() && params["rootPath"].IsString()) root = params["rootPath"].string;
        // A root without kel.txt or config.txt is not taken: folder_ stays empty, and FindFolder
        // gets its chance when a file is opened.
        if (!root.empty() && root.find('\0') == std::string::npos &&
            HoldsPresentation(PathFromUtf8(root))) {
            // The worker copies folder_ under this lock, so writing it needs the lock although
            // reading it on this thread does not.
            std::lock_guard lock(mutex_);
            folder_ = Utf8FromPath(PathFromUtf8(root).lexically_normal());
            while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
        }
    }
    initialized_ = true;
    Json triggers = Json::Array();
    // These open the list of commands, of attributes and of values, in that order; see the three
    // parts of Completion.
    for (const char* c : {"<", " ", "="}) triggers.Push(Json::String(c));
    // Change kind 1 asks the client for the whole text with each change. DidChange copes with
    // ranges as well.
    const Json capabilities =
        Json::Object()
            .Set("textDocumentSync",
                 Json::Object()
                     .Set("openClose", Json::Bool(true))
                     .Set("change", Json::Number(1))
                     .Set("save", Json::Object().Set("includeText", Json::Bool(false))))
            .Set("completionProvider", Json::Object().Set("triggerCharacters", triggers))
            .Set("hoverProvider", Json::Bool(true))
            .Set("definitionProvider", Json::Bool(true))
            .Set("documentSymbolProvider", Json::Bool(true));
    Reply(id, Json::Object()
                  .Set("capabilities", capabilities)
                  .Set("serverInfo", Json::Object().Set("name", Json::String("kel-lsp"))));
}

void Server::FindFolder(const std::string& path) {
    // Once set, the folder stays for the rest of the session; later files from elsewhere do not
    // move it.
    if (!folder_.empty() || path.empty()) return;
    fs::path dir = PathFromUtf8(path).lexically_normal().parent_path();
    // Climbs from the file's folder towards the root and takes the nearest one that holds a
    // presentation. For /p/texts/a.txt it tries /p/texts, then /p.
    for (int depth = 0; depth < 32 && !dir.empty(); ++depth) {
        if (HoldsPresentation(dir)) {
            std::lock_guard lock(mutex_);
            folder_ = Utf8FromPath(dir);
            return;
        }
        // The root is its own parent, so without this test the loop would repeat it until the
        // depth runs out.
        if (dir == dir.parent_path()) return;
        dir = dir.parent_path();
    }
}

std::string Server::EntryOfUri(const std::string& uri) const {
    const std::string path = PathOfUri(uri);
    // Takes no lock itself, because DidOpen calls it with mutex_ held.
    if (path.empty() || folder_.empty()) return {};
    const fs::path relative =
        PathFromUtf8(path).lexically_normal().lexically_relative(PathFromUtf8(folder_));
    const std::string entry = GenericUtf8FromPath(relative);
    // With the folder /p, /p/a/b.txt gives a/b.txt, while /q/x gives ../q/x and so no entry.
    // Documents without an entry take no part in checks.
    if (entry.empty() || entry == "." || entry.rfind("..", 0) == 0) return {};
    return entry;
}

std::string Server::UriOfEntry(const std::string& entry) const {
    return UriOfPath(folder_ + "/" + entry);
}

// The text of an entry: the open document's, else the file's as saved.
std::string Server::EntryText(const std::string& entry) const {
    const std::string lower = Lower(entry);
    for (const auto& [uri, doc] : docs_) {
        if (!doc.entry.empty() && Lower(doc.entry) == lower) return doc.text;
    }
    if (folder_.empty()) return {};
    FolderSource source(folder_);
    size_t size = 0;
    // The extra byte is not part of `size`, so the returned string holds just the file's own
    // bytes.
    const auto bytes = source.Load(lower, size, 1);
    if (!bytes) return {};
    return std::string(reinterpret_cast<const char*>(bytes.get()), size);
}

void Server::DidOpen(const Json& params) {
    const Json& item = params["textDocument"];
    if (!item["uri"].IsString() || !item["text"].IsString()) return;
    const std::string& uri = item["uri"].string;
    // Before the block below for two reasons: EntryOfUri needs the folder, and FindFolder takes
    // mutex_ itself, so calling it with the lock held would take it twice.
    FindFolder(PathOfUri(uri));
    {
        std::lock_guard lock(mutex_);
        // Opening a document that is already there overwrites its record.
        OpenDocument& doc = docs_[uri];
        doc.uri = uri;
        doc.entry = EntryOfUri(uri);
        doc.text = item["text"].string;
        doc.version = item["version"].Int(0);
    }
    AskForCheck(false);
}

void Server::DidChange(const Json& params) {
    const std::string& uri = params["textDocument"]["uri"].string;
    const Json& changes = params["contentChanges"];
    if (!changes.IsArray()) return;
    {
        std::lock_guard lock(mutex_);
        const auto it = docs_.find(uri);
        if (it == docs_.end()) return;
        // The changes are applied in order, each one to the text that the one before it left.
        for (const Json& change : changes.items) {
            if (!change["text"].IsString()) continue;
            const Json& range = change["range"];
            if (range.IsNull()) {
                it->second.text = change["text"].string;
                continue;
            }
            // Incremental changes, in case a client sends them although we asked for whole texts.
            const Lines lines(it->second.text, TextEncoding::Utf8);
            const size_t from =
                lines.Offset(range["start"]["line"].Int(0), range["start"]["character"].Int(0));
            const size_t to =
                lines.Offset(range["end"]["line"].Int(0), range["end"]["character"].Int(0));
            // A range that runs backwards would make the length wrap around to a huge number, so
            // it is skipped.
            if (from > to) continue;
            it->second.text.replace(from, to - from, change["text"].string);
        }
        it->second.version = params["textDocument"]["version"].Int(it->second.version);
    }
    AskForCheck(false);
}

void Server::DidClose(const Json& params) {
    std::lock_guard lock(mutex_);
    // Once the record is gone, the next check reads this entry from the disk again.
    docs_.erase(params["textDocument"]["uri"].string);
}

void Server::DidSave(const Json&) {
    AskForCheck(true);
}

// The flag does not change what is checked, which is the whole presentation each time. It widens
// what Publish sends, from the open documents to the other files as well.
void Server::AskForCheck(bool wholeFolder) {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        // Added to a request that still waits, so an edit soon after a save does not cancel the
        // wider report.
        wantWholeFolder_ = wantWholeFolder_ || wholeFolder;
    }
    wake_.notify_all();
}

void Server::WaitIdle() {
    std::unique_lock lock(mutex_);
    // Work raises doneGeneration_ after it has published, so the diagnostics are out when this
    // returns. It must not be called on the worker, which would then wait for itself.
    idle_.wait(lock, [&] { return doneGeneration_ == generation_; });
}

void Server::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || doneGeneration_ < generation_; });
        if (stopping_) return;
        // Takes copies of all that the check needs, so that typing and requests go on while it
        // runs unlocked. The generation tells afterwards whether the copies are still current.
        const uint64_t generation = generation_;
        const bool wholeFolder = wantWholeFolder_;
        const std::string folder = folder_;
        std::map<std::string, OpenDocument> docs = docs_;
        lock.unlock();

        CheckReport report;
        if (!folder.empty()) {
            std::map<std::string, std::string> texts;
            std::vector<std::string> names = FolderEntryNames(folder);
            for (const auto& [uri, doc] : docs) {
                if (doc.entry.empty()) continue;
                const std::string entry = Lower(doc.entry);
                texts[entry] = doc.text;
                const bool listed =
                    std::any_of(names.begin(), names.end(),
                                [&entry](const std::string& n) { return Lower(n) == entry; });
                // A document that is open but not yet saved is missing from the folder's listing
                // and is added, so that it gets checked too.
                if (!listed) names.push_back(doc.entry);
            }
            OverlaySource source(folder, std::move(texts));
            CheckOptions options;
            options.pictures = &pictures_;
            report = CheckPresentation(source, names, options);
        }

        lock.lock();
        if (stopping_) return;
        // The result is dropped without raising doneGeneration_, so the wait above lets the next
        // round start at once. wantWholeFolder_ is still set and passes to that round.
        if (generation != generation_) continue;  // a newer text waits: this one is stale
        // Cleared here and not when it was read, because a round that turns out stale would
        // otherwise lose the request.
        if (wholeFolder) wantWholeFolder_ = false;
        pages_.clear();
        // Moves just the page starts out of the report; Publish still needs the findings below.
        for (DocumentPages& p : report.pages) pages_[Lower(p.entry)] = std::move(p.starts);
        lock.unlock();
        // Sent without mutex_, since a slow client could block the write and with it the thread
        // that handles messages.
        if (!folder.empty()) Publish(report, docs, wholeFolder);
        lock.lock();
        // If a request came during Publish, generation_ is ahead of this value and the loop goes
        // round again.
        doneGeneration_ = std::max(doneGeneration_, generation);
        idle_.notify_all();
    }
}

void Server::Publish(const CheckReport& report, const std::map<std::string, OpenDocument>& docs,
                     bool wholeFolder) {
    // Findings name entries, while the client knows URIs; this map leads from one to the other for
    // open documents.
    std::map<std::string, const OpenDocument*> openByEntry;
    for (const auto& [uri, doc] : docs) {
        if (!doc.entry.empty()) openByEntry[Lower(doc.entry)] = &doc;
    }
    struct Target {
        std::string text;
        std::unique_ptr<Lines> lines;
        Json diagnostics = Json::Array();
    };
    // `lines` views the `text` beside it, so a Target must not move once filled. A map leaves its
    // nodes in place when it grows; a vector would not.
    std::map<std::string, Target> targets;  // by uri
    // Open documents get a target even without findings, because sending an empty list is what
    // removes old marks in the editor.
    for (const auto& [uri, doc] : docs) {
        if (doc.entry.empty()) continue;
        if (wholeFolder || openByEntry.count(Lower(doc.entry))) targets[uri];
    }
    if (wholeFolder) {
        // Files marked by an earlier report are included, so one that has been put right since
        // then is cleared even though it is not open.
        for (const std::string& uri : published_) targets[uri];
    }
    for (const Finding& f : report.findings) {
        // A finding that names no entry is shown in kel.txt.
        const std::string entry = f.entry.empty() ? "kel.txt" : f.entry;
        const auto open = openByEntry.find(Lower(entry));
        if (!wholeFolder && open == openByEntry.end()) continue;
        const std::string uri = open != openByEntry.end() ? open->second->uri : UriOfEntry(entry);
        Target& target = targets[uri];
        // Made once per file, at its first finding. An open document is measured by its unsaved
        // text, the text that was checked.
        if (!target.lines) {
            if (open != openByEntry.end()) {
                target.text = open->second->text;
                target.lines = std::make_unique<Lines>(target.text, TextEncoding::Utf8);
            } else {
                // folder_ is read without the lock: it changes just while it is empty, and this
                // method runs after it has been set.
                FolderSource source(folder_);
                size_t size = 0;
                const auto bytes = source.Load(Lower(entry), size, 1);
                if (bytes) target.text.assign(reinterpret_cast<const char*>(bytes.get()), size);
                // A saved file may not be UTF-8, and its encoding decides how byte columns turn
                // into UTF-16 units.
                target.lines = std::make_unique<Lines>(
                    target.text, DetectEncoding(target.text.data(), target.text.size()));
            }
        }
        const int severity = f.severity == Severity::Error     ? 1
                             : f.severity == Severity::Warning ? 2
                                                               : 3;
        target.diagnostics.Push(Json::Object()
                                    .Set("range", FindingRange(*target.lines, f.line, f.column))
                                    .Set("severity", Json::Number(severity))
                                    .Set("source", Json::String("kel"))
                                    .Set("message", Json::String(f.message)));
    }
    // published_ keeps the URIs that now show marks. Only this method uses it, on the worker, so
    // it needs no lock.
    for (auto& [uri, target] : targets) {
        if (target.diagnostics.items.empty())
            published_.erase(uri);
        else
            published_.insert(uri);
        Notify("textDocument/publishDiagnostics",
               Json::Object()
                   .Set("uri", Json::String(uri))
                   .Set("diagnostics", std::move(target.diagnostics)));
    }
}

const OpenDocument* Server::DocumentOf(const Json& params) const {
    // Reads without the lock because the thread that calls it is the one that changes docs_. The
    // pointer holds until the document is closed, so it serves within one request.
    const auto it = docs_.find(params["textDocument"]["uri"].string);
    return it == docs_.end() ? nullptr : &it->second;
}

Json Server::Completion(const Json& params) {
    Json items = Json::Array();
    const OpenDocument* doc = DocumentOf(params);
    if (!doc) return items;
    const Lines lines(doc->text, TextEncoding::Utf8);
    const int64_t lineNumber = params["position"]["line"].Int(0);
    const size_t offset = lines.Offset(lineNumber, params["position"]["character"].Int(0));
    // Offset clamps a bad line by itself, but the lookups below index `starts` directly and need
    // this test.
    if (lineNumber < 0 || static_cast<size_t>(lineNumber) >= lines.starts.size()) return items;
    const std::string_view line = lines.Line(static_cast<size_t>(lineNumber));
    const size_t at = offset - lines.starts[static_cast<size_t>(lineNumber)];
    // Passes `at` itself: the cursor stands between characters, and directly before a '<' it is
    // not yet in the tag.
    const TagAt tag = FindTag(line, at);
    if (!tag.inside) return items;

    // The token the cursor is in, if any.
    const TagToken* current = nullptr;
    for (const TagToken& t : tag.tokens) {
        // Includes `to`, since a cursor right behind a word still completes that word.
        if (at >= t.from && at <= t.to) current = &t;
    }
    // Right after the '<' or in the first token, the command itself is being written.
    const bool inWord = at == tag.open + 1 || (current && current == &tag.tokens.front());
    if (inWord) {
        const std::string prefix(line.substr(tag.open + 1, at - tag.open - 1));
        for (const CommandInfo& c : Commands()) {
            if (!StartsWithNoCase(c.word, prefix)) continue;
            items.Push(Json::Object()
                           .Set("label", Json::String(c.word))
                           .Set("kind", Json::Number(kItemKeyword))
                           .Set("detail", Json::String(c.doc))
                           .Set("documentation", Markdown(CommandMarkdown(c))));
        }
        return items;
    }
    const CommandInfo* command =
        tag.tokens.empty() ? nullptr : CommandOfWord(tag.tokens.front().name);
    if (!command) return items;

    // The start of the value divides the token: in <FONT size=3> it is byte 11, so a cursor at 11
    // asks for values and one at 8 falls through to attribute names with the prefix si.
    if (current && current->hasValue && at >= current->valueFrom) {
        const AttributeInfo* attribute = AttributeOf(*command, current->name);
        if (!attribute) return items;
        const std::string prefix(line.substr(current->valueFrom, at - current->valueFrom));
        if (NamesEntry(*command, *attribute) && !folder_.empty()) {
            for (const std::string& name : FolderEntryNames(folder_)) {
                if (!StartsWithNoCase(name, prefix)) continue;
                items.Push(Json::Object()
                               .Set("label", Json::String(name))
                               .Set("kind", Json::Number(kItemFile))
                               .Set("detail", Json::String("entry")));
            }
        } else if (NamesFont(*command, *attribute)) {
            // Font 0 is offered without being in config.txt, so the count below starts at 1.
            items.Push(Json::Object()
                           .Set("label", Json::String("0"))
                           .Set("kind", Json::Number(kItemValue))
                           .Set("detail", Json::String("Tahoma 18")));
            // The faces config.txt adds, numbered from 1 in the order written.
            const std::string config = EntryText("config.txt");
            int32_t number = 0;
            for (const char* p = config.c_str(); *p; p = SkipLine(p)) {
                // Counts just the tags that begin a line. The numbers must come out as the fonts
                // are numbered, so nothing may be skipped between this test and the increment.
                if (*p != '<' || LookupCommand(p) != kAddFont) continue;
                const std::string_view rest(p);
                // Cut at the line feed because FindTag expects a single line; 1 is the place just
                // after the '<' at byte 0.
                const TagAt added = FindTag(rest.substr(0, rest.find('\n')), 1);
                std::string face, size, file;
                for (const TagToken& t : added.tokens) {
                    if (Lower(t.name) == "name") face = t.value;
                    if (Lower(t.name) == "size") size = t.value;
                    if (Lower(t.name) == "file") file = t.value;
                }
                ++number;
                // Shows the face, or the file when no name is given, followed by the size, as in
                // "Arial 12".
                std::string detail = face.empty() ? file : face;
                if (!size.empty()) detail += " " + size;
                items.Push(Json::Object()
                               .Set("label", Json::String(std::to_string(number)))
                               .Set("kind", Json::Number(kItemValue))
                               .Set("detail", Json::String(detail)));
            }
        }
        return items;
    }

    const std::string prefix =
        current ? std::string(line.substr(current->from, at - current->from)) : "";
    for (const AttributeInfo& a : command->attributes) {
        if (!StartsWithNoCase(a.name, prefix)) continue;
        // Leaves out attributes that the tag already has. The token under the cursor is exempt, or
        // a fully typed name would remove itself from the list. Skipping the first token is
        // possible because a command was found in it.
        const bool present = std::any_of(
            tag.tokens.begin() + 1, tag.tokens.end(),
            [&](const TagToken& t) { return &t != current && Lower(t.name) == Lower(a.name); });
        if (present) continue;
        const bool flag = a.kind == ValueKind::Flag;
        // Anything but a pure flag gets a '=' appended, including kinds where the value may be
        // left out.
        items.Push(Json::Object()
                       .Set("label", Json::String(a.name))
                       .Set("kind", Json::Number(kItemProperty))
                       .Set("detail", Json::String(AttributeDetail(a)))
                       .Set("documentation", Markdown(a.doc))
                       .Set("insertText", Json::String(flag ? a.name : std::string(a.name) + "=")));
    }
    return items;
}

Json Server::Hover(const Json& params) {
    const OpenDocument* doc = DocumentOf(params);
    if (!doc) return Json();
    const Lines lines(doc->text, TextEncoding::Utf8);
    const int64_t lineNumber = params["position"]["line"].Int(0);
    if (lineNumber < 0 || static_cast<size_t>(lineNumber) >= lines.starts.size()) return Json();
    const size_t offset = lines.Offset(lineNumber, params["position"]["character"].Int(0));
    const size_t lineStart = lines.starts[static_cast<size_t>(lineNumber)];
    const std::string_view line = lines.Line(static_cast<size_t>(lineNumber));
    const size_t at = offset - lineStart;
    // With at + 1 the character under the pointer counts, so hovering over the '<' itself already
    // finds the tag.
    const TagAt tag = FindTag(line, at + 1);
    if (!tag.inside || tag.tokens.empty()) return Json();
    const CommandInfo* command = CommandOfWord(tag.tokens.front().name);
    if (!command) return Json();
    for (const TagToken& t : tag.tokens) {
        // A token covers its name and value, so both show the same text; blanks between tokens
        // show nothing.
        if (at < t.from || at >= t.to) continue;
        std::string text;
        if (&t == &tag.tokens.front()) {
            text = CommandMarkdown(*command);
        } else if (const AttributeInfo* a = AttributeOf(*command, t.name)) {
            text = std::string("`") + a->name + "` of " + command->word + " (" +
                   AttributeDetail(*a) + "): " + a->doc;
        } else {
            return Json();
        }
        return Json::Object()
            .Set("contents", Markdown(text))
            .Set("range", RangeOf(lines, lineStart + t.from, lineStart + t.to));
    }
    return Json();
}

Json Server::Definition(const Json& params) {
    const OpenDocument* doc = DocumentOf(params);
    if (!doc || folder_.empty()) return Json();
    const Lines lines(doc->text, TextEncoding::Utf8);
    const int64_t lineNumber = params["position"]["line"].Int(0);
    if (lineNumber < 0 || static_cast<size_t>(lineNumber) >= lines.starts.size()) return Json();
    const size_t offset = lines.Offset(lineNumber, params["position"]["character"].Int(0));
    const std::string_view line = lines.Line(static_cast<size_t>(lineNumber));
    const size_t at = offset - lines.starts[static_cast<size_t>(lineNumber)];
    const TagAt tag = FindTag(line, at + 1);
    if (!tag.inside || tag.tokens.empty()) return Json();
    const CommandInfo* command = CommandOfWord(tag.tokens.front().name);
    if (!command) return Json();
    for (const TagToken& t : tag.tokens) {
        // Unlike in Hover the end is included, so the cursor may stand right behind the value.
        if (!t.hasValue || at < t.from || at > t.to) continue;
        const AttributeInfo* a = AttributeOf(*command, t.name);
        if (!a || !NamesEntry(*command, *a)) return Json();
        // Goes through the real names because a tag may write the name in another case, and the
        // URI needs the spelling on the disk. A name that is not in the folder gives null.
        for (const std::string& name : FolderEntryNames(folder_)) {
            if (Lower(name) != Lower(t.value)) continue;
            return Json::Object()
                .Set("uri", Json::String(UriOfEntry(name)))
                .Set("range", Range(0, 0, 0));
        }
    }
    return Json();
}

Json Server::Symbols(const Json& params) {
    Json symbols = Json::Array();
    const OpenDocument* doc = DocumentOf(params);
    if (!doc) return symbols;
    const Lines lines(doc->text, TextEncoding::Utf8);
    std::vector<size_t> pageStarts;
    {
        // pages_ is filled by the worker; the starts are copied out so that the lock is held
        // briefly.
        std::lock_guard lock(mutex_);
        const auto it = pages_.find(Lower(doc->entry));
        if (it != pages_.end()) {
            for (const Finding& start : it->second) {
                // The pages come from the last finished check, and the text may have become
                // shorter since. Starts on lines that are gone are skipped, and columns are pulled
                // back to the line's end.
                if (start.line <= 0 || static_cast<size_t>(start.line) > lines.starts.size())
                    continue;
                const size_t line = static_cast<size_t>(start.line - 1);
                pageStarts.push_back(std::min(
                    lines.starts[line] + static_cast<size_t>(std::max(start.column, 1) - 1),
                    lines.starts[line] + lines.Line(line).size()));
            }
        }
    }
    // Buttons, each with the caption or the picture it shows.
    struct Button {
        size_t from, to;
        std::string name;
    };
    std::vector<Button> buttons;
    for (size_t l = 0; l < lines.starts.size(); ++l) {
        const std::string_view line = lines.Line(l);
        // Tries each '<' in turn; i + 1 makes FindTag settle on this one and not on an earlier
        // tag.
        for (size_t i = line.find('<'); i != std::string_view::npos; i = line.find('<', i + 1)) {
            const TagAt tag = FindTag(line, i + 1);
            if (tag.tokens.empty() ||
                CommandOfWord(tag.tokens.front().name) != FindCommand(kButton))
                continue;
            // The caption is preferred, then the picture's name; a button with neither keeps this
            // word.
            std::string name = "BUTTON";
            for (const TagToken& t : tag.tokens) {
                if (Lower(t.name) == "text" && !t.value.empty()) name = t.value;
            }
            if (name == "BUTTON") {
                for (const TagToken& t : tag.tokens) {
                    if (Lower(t.name) == "src" && !t.value.empty()) name = t.value;
                }
            }
            // Takes in the '>' after the last token, if there is one. For <BUTTON text="A"> the
            // last token ends at 16 and the range at 17.
            const size_t end =
                tag.tokens.back().to < line.size() ? tag.tokens.back().to + 1 : line.size();
            buttons.push_back({lines.starts[l] + i, lines.starts[l] + end, name});
        }
    }
    const auto buttonSymbol = [&](const Button& b) {
        const Json range = RangeOf(lines, b.from, b.to);
        return Json::Object()
            .Set("name", Json::String(b.name))
            .Set("detail", Json::String("button"))
            .Set("kind", Json::Number(kSymbolEvent))
            .Set("range", range)
            .Set("selectionRange", range);
    };
    // Without known pages, as before the first check is done, the buttons are listed flat.
    if (pageStarts.empty()) {
        for (const Button& b : buttons) symbols.Push(buttonSymbol(b));
        return symbols;
    }
    for (size_t p = 0; p < pageStarts.size(); ++p) {
        const size_t from = pageStarts[p];
        // A page runs up to the start of the next one, and the last page to the end of the text.
        const size_t to = p + 1 < pageStarts.size() ? pageStarts[p + 1] : doc->text.size();
        Json children = Json::Array();
        for (const Button& b : buttons) {
            if (b.from >= from && (b.from < to || p + 1 == pageStarts.size()))
                children.Push(buttonSymbol(b));
        }
        // The buttons become children of their page. The max keeps the end from lying before the
        // start.
        symbols.Push(Json::Object()
                         .Set("name", Json::String("Page " + std::to_string(p + 1)))
                         .Set("kind", Json::Number(kSymbolNamespace))
                         .Set("range", RangeOf(lines, from, std::max(from, to)))
                         .Set("selectionRange", RangeOf(lines, from, from))
                         .Set("children", std::move(children)));
    }
    return symbols;
}

}  // namespace kel::lsp
