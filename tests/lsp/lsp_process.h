// The built language server as a child process with pipes, and the framing of its messages.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "json.h"

namespace kel::testing {

// Owns the child and the parent's two pipe ends. Use it in this order: construct, check Started,
// exchange messages, then Wait or let the destructor end the process.
class LspProcess {
  public:
    // If a pipe cannot be made, pid_ stays -1 and Started reports false. A non-empty folder is
    // passed to the server as its one argument.
    explicit LspProcess(const std::string& folder = "") {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // The child must drop its copy of the write end, or its own stdin would never reach
            // end of file after CloseInput.
            close(in[1]);
            close(out[0]);
            const std::string program = std::string(KEL_BINARY_DIR) + "/tools/kel-lsp/kel-lsp";
            if (folder.empty()) {
                execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            } else {
                execl(program.c_str(), program.c_str(), folder.c_str(),
                      static_cast<char*>(nullptr));
            }
            // Reached only when execl fails. _exit skips the exit handlers and stream buffers
            // copied from the test process.
            _exit(127);
        }
        // With the parent's copy of the write end closed as well, reading reports the end once the
        // server is gone.
        close(in[0]);
        close(out[1]);
        toServer_ = in[1];
        fromServer_ = out[0];
        // Writing to a server that has exited then fails in SendRaw instead of killing the test.
        // The setting holds for the whole test process.
        signal(SIGPIPE, SIG_IGN);
    }
    // Kills the child only if Wait has not reaped it, since a reaped pid may already belong to
    // another process.
    ~LspProcess() {
        CloseInput();
        if (fromServer_ >= 0) close(fromServer_);
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would close the same descriptors and kill the same child twice.
    LspProcess(const LspProcess&) = delete;
    LspProcess& operator=(const LspProcess&) = delete;

    // Tells only that fork worked; a program that could not be executed shows up later as exit
    // status 127.
    bool Started() const { return pid_ > 0; }

    // write may take only part of a large message, so the rest is sent in further rounds. It
    // blocks while the pipe is full.
    bool SendRaw(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(toServer_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool Send(const std::string& body) {
        return SendRaw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    void CloseInput() {
        if (toServer_ >= 0) close(toServer_);
        // Resetting to -1 lets the destructor call this again after a test has done so.
        toServer_ = -1;
    }

    // The next message's body, or none when none came within `timeout` or the pipe ended.
    std::optional<std::string> Read(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const size_t headerEnd = buffer_.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                const size_t at = buffer_.find("Content-Length: ");
                // A header block without a length gives none and stays in the buffer.
                if (at == std::string::npos || at > headerEnd) return std::nullopt;
                const size_t length = std::stoul(buffer_.substr(at + 16));
                // For "Content-Length: 2", a blank line and "{}", headerEnd is 17, so 17 + 4 + 2 =
                // 23 bytes must have arrived.
                if (buffer_.size() >= headerEnd + 4 + length) {
                    std::string body = buffer_.substr(headerEnd + 4, length);
                    // Bytes after this message stay for the next call, as one read can bring
                    // several messages.
                    buffer_.erase(0, headerEnd + 4 + length);
                    return body;
                }
            }
            if (!Fill(deadline)) return std::nullopt;
        }
    }
    // The next parsed message, or none.
    std::optional<lsp::Json> ReadJson(
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const std::optional<std::string> body = Read(timeout);
        if (!body) return std::nullopt;
        std::string error;
        // A body that does not parse also ends up as no message; the error text is dropped.
        return lsp::ParseJson(*body, error);
    }
    // Messages until one satisfies `match`; none when it did not come in time.
    template <typename Match>
    std::optional<lsp::Json> ReadUntil(
        Match match, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Recomputed each round, so skipped messages use up the one timeout rather than
            // renewing it.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            std::optional<lsp::Json> message = ReadJson(left);
            if (!message) return std::nullopt;
            if (match(*message)) return message;
        }
    }

    // The exit status once the process ended within `timeout`, or -1.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                waited_ = true;
                // A death by signal maps above 128: SIGKILL, 9, gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(2000);
        }
        return -1;
    }

  private:
    // Adds one chunk to buffer_. False stands alike for a passed deadline, a failed poll or read,
    // and the end of the pipe.
    bool Fill(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Also keeps a negative value from poll, which would wait without limit.
        if (left.count() <= 0) return false;
        pollfd p{fromServer_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[65536];
        const ssize_t n = read(fromServer_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int toServer_ = -1;
    int fromServer_ = -1;
    bool waited_ = false;
    // Bytes received but not yet returned: perhaps part of a message, perhaps several.
    std::string buffer_;
};

}  // namespace kel::testing
