// Small data files written by the tests themselves.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive.h"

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
    std::vector<ArchiveInput> inputs;
    for (const auto& [entry, text] : files) {
        inputs.push_back({entry, std::vector<uint8_t>(text.begin(), text.end()), Packing::kAuto});
    }
    const auto bytes = BuildArchive(inputs);
    EXPECT_TRUE(bytes.has_value());
    const auto path = folder / name;
    std::ofstream out(path, std::ios::binary);
    if (bytes) out.write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return path.string();
}

}  // namespace kel::testing
