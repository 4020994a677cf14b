/*
 * Checks what a newly built Engine holds before a script runs: zero counts and flags, a 1280 by
 * 1024 page.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <memory>

namespace kel {
namespace {

TEST(Engine, StartsWithTheInitialStateOfARun) {
    auto engine = std::make_unique<Engine>(nullptr, nullptr);
    EXPECT_EQ(engine->documents.count, 0);
    EXPECT_EQ(engine->buttonCount, 0);
    // The next check dereferences the table, so a null one must stop the test here.
    ASSERT_NE(engine->globalResources, nullptr);
    EXPECT_EQ((*engine->globalResources)[0].handle, nullptr);
    EXPECT_EQ(engine->pageArea.window.right, 1280);
    EXPECT_EQ(engine->pageArea.window.bottom, 1024);
    EXPECT_EQ(engine->pageArea.page.right, 1280);
    EXPECT_EQ(engine->effectFlags, 0);
    EXPECT_EQ(engine->currentStatusText, nullptr);
}

}  // namespace
}  // namespace kel
