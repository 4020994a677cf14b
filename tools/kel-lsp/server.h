// The language server of an author's folder: JSON-RPC messages in, messages out through
// `send`. Checks run on one worker thread of the server's own, over the open documents'
// unsaved text and the folder's other files as saved; nothing is ever written to the folder.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "check/check.h"
#include "json.h"
#include "render/image.h"

namespace kel::lsp {

struct OpenDocument {
    std::string uri;    // as the client names it
    std::string entry;  // its name in the folder, in its own case; empty when outside it
    std::string text;   // UTF-8, as the editor holds it
    int64_t version = 0;
};

class Server {
  public:
    using Send = std::function<void(const std::string& body)>;
    // `folder`: the author's folder, or empty to take it from the client's workspace.
    Server(Send send, std::string folder);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // One message's body. Returns false once the client asked to exit.
    bool Handle(std::string_view body);
    // A message the transport could not read: answered with an error and no id.
    void TransportError(int code, const std::string& message);
    // 0 after shutdown then exit, 1 for an exit without shutdown.
    int ExitCode() const { return shutdown_ ? 0 : 1; }
    // Blocks until every check asked for so far has been published or dropped (tests).
    void WaitIdle();

  private:
    struct CheckRequest {
        uint64_t generation = 0;
        bool wholeFolder = false;
    };

    void Reply(const Json& id, Json result);
    void ReplyError(const Json& id, int code, const std::string& message);
    void Notify(const std::string& method, Json params);
    void SendMessage(const Json& message);

    void Initialize(const Json& id, const Json& params);
    void DidOpen(const Json& params);
    void DidChange(const Json& params);
    void DidClose(const Json& params);
    void DidSave(const Json& params);
    Json Completion(const Json& params);
    Json Hover(const Json& params);
    Json Definition(const Json& params);
    Json Symbols(const Json& params);

    const OpenDocument* DocumentOf(const Json& params) const;
    void FindFolder(const std::string& path);
    std::string EntryOfUri(const std::string& uri) const;
    std::string UriOfEntry(const std::string& entry) const;
    std::string EntryText(const std::string& entry) const;

    void AskForCheck(bool wholeFolder);
    void Work();
    void Publish(const CheckReport& report, const std::map<std::string, OpenDocument>& docs,
                 bool wholeFolder);

    Send send_;
    std::mutex sendMutex_;
    std::string folder_;
    bool initialized_ = false;
    bool shutdown_ = false;

    // The open documents by uri; the worker copies them under mutex_.
    std::map<std::string, OpenDocument> docs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    uint64_t generation_ = 0;  // of docs_; a check of an older one is dropped
    uint64_t doneGeneration_ = 0;
    bool wantWholeFolder_ = false;
    bool stopping_ = false;
    std::map<std::string, std::vector<Finding>> pages_;  // last page starts, by lower-case entry
    std::set<std::string> published_;                    // uris the last publication gave findings
    PictureCache pictures_;  // the worker's alone: pictures decoded by its last check
    std::thread worker_;
};

}  // namespace kel::lsp
