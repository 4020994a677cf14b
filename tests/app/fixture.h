// Small data files written by the tests themselves.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive.h"
#include "tests/support/entries.h"

namespace kel::testing {

inline std::filesystem::path TestFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto folder = std::filesystem::path(KEL_BINARY_DIR) / "tests" / "app" /
                  (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Writes a data file holding the given (name, text) entries; returns its path.
inline std::string WriteArchive(const std::filesystem::path& folder,
                                const std::vector<std::pair<std::string, std::string>>& files,
                                const std::string& name = "kel.dat") {
    const auto path = folder / name;
    EXPECT_TRUE(WriteDataFile(path, InputsOf(files)));
    return path.string();
}

}  // namespace kel::testing
