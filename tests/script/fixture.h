// An Engine over a headless platform and a small archive written by the test.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "archive/archive.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "tests/support/entries.h"

namespace kel::testing {

using Entries = std::vector<std::pair<std::string, std::string>>;

class ScriptFixture {
  public:
    explicit ScriptFixture(const Entries& entries) {
        // The process id keeps parallel test processes apart, and the counter keeps fixtures
        // within one process apart, so no two share an archive path.
        static std::atomic<int> serial{0};
        path_ =
            std::filesystem::temp_directory_path() /
            ("kel-script-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".dat");
        EXPECT_TRUE(WriteDataFile(path_, InputsOf(entries)));
        source_ = OpenArchiveSource(path_.string());
        // A constructor cannot use ASSERT, which returns from the function, so a failed open is
        // only recorded and construction goes on.
        EXPECT_NE(source_, nullptr);
        engine_ = std::make_unique<Engine>(&platform_, source_.get());
        ConnectWindowActions(*engine_);  // the window actions act as in the player
    }
    ~ScriptFixture() {
        // The engine goes first, while the source and platform it was given as raw pointers still
        // exist.
        engine_.reset();
        std::error_code ignored;
        // The error_code overload does not throw, which matters inside a destructor.
        std::filesystem::remove(path_, ignored);
    }

    Engine& engine() { return *engine_; }
    HeadlessPlatform& platform() { return platform_; }

  private:
    // Members are destroyed in reverse order, so the platform and source must stay declared above
    // the engine that points to them.
    HeadlessPlatform platform_;
    std::filesystem::path path_;
    std::unique_ptr<ArchiveSource> source_;
    std::unique_ptr<Engine> engine_;
};

}  // namespace kel::testing
