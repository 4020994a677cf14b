/*
 * Exercises the stack of open documents in an Engine, together with the resource table and the
 * image placements of a page. Each document test builds a ScriptFixture from named texts, opens
 * some through OpenDocument and then inspects or edits the current Document directly. No layout
 * runs here, so tests that need several pages set page starts and flags by hand. Opening or
 * popping also touches engine-wide state such as the status text and the button count, and the
 * tests check that along with the stack.
 */
#include "script/document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"

namespace kel {
namespace {

using testing::ScriptFixture;

const testing::Entries kDocuments = {
    {"a.txt", "page of a"}, {"b.txt", "page of b"}, {"c.txt", "page of c"}, {"d.txt", "d"}};

// Lists names from the bottom of the stack to the top. It goes by `count`, because entries beyond
// it need not hold a document.
std::vector<std::string> StackNames(Engine& engine) {
    std::vector<std::string> names;
    for (int i = 0; i < engine.documents.count; ++i)
        names.push_back(engine.documents.entries[i]->name);
    return names;
}

struct OpenStep {
    const char* name;  // nullptr: pop instead of open
    // Belongs to the document being opened and takes effect at the next open, when that document
    // may be replaced.
    int32_t replaceOnOpen;
    // 1 if a document was opened, 0 if nothing changed; not looked at for a pop.
    int32_t result;
    // The names expected after the step, bottom first.
    std::vector<std::string> stack;
};

struct OpenCase {
    const char* title;
    std::vector<OpenStep> steps;
};

// Runs each case on a fresh engine and compares the stack after every step. In the replacing case
// b is opened with the flag set, so c takes its place above a; c doesn't have the flag, so d goes
// on top of it. A document alone on the stack stays even with its flag set.
TEST(DocumentStack, OpensReplacesAndPopsAsTheStackRulesSay) {
    const OpenCase cases[] = {
        {"stacking", {{"a.txt", 0, 1, {"a.txt"}}, {"b.txt", 0, 1, {"a.txt", "b.txt"}}}},
        {"re-open of the current document does nothing",
         {{"a.txt", 0, 1, {"a.txt"}}, {"a.txt", 1, 0, {"a.txt"}}}},
        {"the name compares with case, the lookup without",
         {{"a.txt", 0, 1, {"a.txt"}}, {"A.TXT", 0, 1, {"a.txt", "A.TXT"}}}},
        {"a missing entry changes nothing",
         {{"a.txt", 0, 1, {"a.txt"}}, {"missing.txt", 0, 0, {"a.txt"}}}},
        {"replace-on-open replaces the top",
         {{"a.txt", 0, 1, {"a.txt"}},
          {"b.txt", 1, 1, {"a.txt", "b.txt"}},
          {"c.txt", 0, 1, {"a.txt", "c.txt"}},
          {"d.txt", 0, 1, {"a.txt", "c.txt", "d.txt"}}}},
        {"the only document is stacked over even with replace-on-open",
         {{"a.txt", 1, 1, {"a.txt"}}, {"b.txt", 0, 1, {"a.txt", "b.txt"}}}},
        {"re-open of a replace-on-open top keeps it",
         {{"a.txt", 0, 1, {"a.txt"}},
          {"b.txt", 1, 1, {"a.txt", "b.txt"}},
          {"b.txt", 0, 0, {"a.txt", "b.txt"}}}},
        {"pop returns to the document below",
         {{"a.txt", 0, 1, {"a.txt"}},
          {"b.txt", 0, 1, {"a.txt", "b.txt"}},
          {nullptr, 0, 0, {"a.txt"}},
          {"b.txt", 0, 1, {"a.txt", "b.txt"}}}},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.title);
        ScriptFixture fixture(kDocuments);
        Engine& engine = fixture.engine();
        for (const OpenStep& step : c.steps) {
            if (step.name) {
                EXPECT_EQ(OpenDocument(engine, step.name, step.replaceOnOpen), step.result)
                    << step.name;
            } else {
                PopDocument(engine);
            }
            EXPECT_EQ(StackNames(engine), step.stack);
        }
    }
}

TEST(DocumentStack, ANewDocumentStartsOnPageZeroWithItsTextAndDefaults) {
    ScriptFixture fixture(kDocuments);
    Engine& engine = fixture.engine();
    // Set before the open, because the new document copies the channel at that moment.
    engine.currentChannel = 7;
    ASSERT_EQ(OpenDocument(engine, "b.txt", 1), 1);
    const Document& document = *CurrentDocument(engine);
    EXPECT_EQ(document.page, 0);
    EXPECT_EQ(document.laidOut, 0);
    EXPECT_EQ(document.shown, 0);
    EXPECT_EQ(document.replaceOnOpen, 1);
    EXPECT_STREQ(document.pages[0].start, "page of b");
    EXPECT_STREQ(document.pages[0].status, "Reading...");
    EXPECT_EQ(document.pages[0].colour, 0xA0A0A0);
    EXPECT_EQ(document.pages[0].colourIncrement, 0);
    EXPECT_EQ(document.pages[0].font, 0);
    EXPECT_EQ(document.pages[0].columns, 1);
    // No layout has found a second page yet, and a null start is what NextPage takes as the end of
    // the text.
    EXPECT_EQ(document.pages[1].start, nullptr);
    EXPECT_EQ(document.musicChannel, 7u);  // inherits the music it was opened under
    EXPECT_EQ(document.musicData, nullptr);
}

TEST(DocumentStack, OpeningOverADocumentClearsItsShownFlagAndPopKeepsItsPage) {
    ScriptFixture fixture(kDocuments);
    Engine& engine = fixture.engine();
    ASSERT_EQ(OpenDocument(engine, "a.txt", 0), 1);
    // The stack owns its documents through pointers, so this address stays valid while b is opened
    // and popped above it.
    Document* a = CurrentDocument(engine);
    a->shown = 1;
    a->laidOut = 1;
    // Stands in for a layout that ended page 0 after five characters, so page 1 has a start to
    // return to.
    a->pages[1].start = a->pages[0].start + 5;
    a->page = 1;
    ASSERT_EQ(OpenDocument(engine, "b.txt", 0), 1);
    EXPECT_EQ(a->shown, 0);
    PopDocument(engine);
    // Keeps the page number but drops the laid-out flag and resets the fade, so the page is laid
    // out and faded in anew.
    RestartPage(engine);
    ASSERT_EQ(CurrentDocument(engine), a);
    EXPECT_EQ(a->page, 1);
    EXPECT_EQ(a->laidOut, 0);
    EXPECT_EQ(engine.pageFadeLevel, 0);
}

TEST(DocumentStack, PagesMoveOnlyWithinTheLaidOutTable) {
    ScriptFixture fixture(kDocuments);
    Engine& engine = fixture.engine();
    EXPECT_FALSE(NextPage(engine));  // no document at all
    EXPECT_FALSE(PreviousPage(engine));
    ASSERT_EQ(OpenDocument(engine, "a.txt", 0), 1);
    Document& document = *CurrentDocument(engine);

    EXPECT_FALSE(PreviousPage(engine));  // page 0
    EXPECT_FALSE(NextPage(engine));      // the text ended on page 0
    document.pages[1].start = document.pages[0].start + 3;
    document.laidOut = 1;
    EXPECT_TRUE(NextPage(engine));
    EXPECT_EQ(document.page, 1);
    EXPECT_EQ(document.laidOut, 0);
    // Page 2 has no start yet, so the move is refused.
    EXPECT_FALSE(NextPage(engine));
    document.laidOut = 1;
    EXPECT_TRUE(PreviousPage(engine));
    EXPECT_EQ(document.page, 0);
    EXPECT_EQ(document.laidOut, 0);

    // The last page a document reaches is 62: its layout writes entry 63.
    for (int i = 1; i < kPageEntryCount; ++i) document.pages[i].start = document.pages[0].start;
    document.page = 61;
    // The laid-out flag is still 0 here and the move succeeds, so NextPage goes by the next
    // entry's start and not by that flag.
    EXPECT_TRUE(NextPage(engine));
    EXPECT_FALSE(NextPage(engine));
    EXPECT_EQ(document.page, 62);
    // The running style lives in the entry after the current page, which is why page 62 is the
    // last: page 63 would need an entry beyond the table.
    EXPECT_EQ(RunningStyle(engine), &document.pages[63]);
}

TEST(DocumentStack, ASixtyFifthDocumentIsRefused) {
    testing::Entries entries;
    // The loop includes the limit itself, which makes one name more than the stack can hold, d0 to
    // d64.
    for (int i = 0; i <= kDocumentLimit; ++i) entries.push_back({"d" + std::to_string(i), "x"});
    ScriptFixture fixture(entries);
    Engine& engine = fixture.engine();
    for (int i = 0; i < kDocumentLimit; ++i) {
        ASSERT_EQ(OpenDocument(engine, ("d" + std::to_string(i)).c_str(), 0), 1);
    }
    Document* top = CurrentDocument(engine);
    // An open normally clears this flag on the document below, so a flag that survives shows that
    // the refusal comes before any change.
    top->shown = 1;
    EXPECT_EQ(OpenDocument(engine, "d64", 0), 0);
    EXPECT_EQ(engine.documents.count, kDocumentLimit);
    EXPECT_EQ(CurrentDocument(engine), top);
    EXPECT_EQ(top->shown, 1);  // a refused open leaves the top untouched

    // A replacing open still works on a full stack.
    top->replaceOnOpen = 1;
    // Replacing the top needs no further entry, so the full stack is no obstacle and the count
    // stays the same.
    EXPECT_EQ(OpenDocument(engine, "d64", 0), 1);
    EXPECT_EQ(engine.documents.count, kDocumentLimit);
    EXPECT_STREQ(CurrentDocument(engine)->name, "d64");
    PopAllDocuments(engine);
    EXPECT_EQ(engine.documents.count, 0);
    EXPECT_EQ(CurrentDocument(engine), nullptr);
}

TEST(DocumentStack, PopDropsWhatBelongedToTheDocument) {
    ScriptFixture fixture(kDocuments);
    Engine& engine = fixture.engine();
    ASSERT_EQ(OpenDocument(engine, "a.txt", 0), 1);
    ASSERT_EQ(OpenDocument(engine, "b.txt", 0), 1);
    // Buttons from index 2 on belong to the page, so popping cuts the count from 5 back to 2 and
    // keeps the first two.
    engine.firstPageButton = 2;
    engine.buttonCount = 5;
    // Points into memory of the document about to be popped. The pop has to redirect it, or the
    // engine would be left with a dangling pointer.
    engine.currentStatusText = CurrentDocument(engine)->pages[0].status;
    PopDocument(engine);
    EXPECT_EQ(engine.buttonCount, 2);
    EXPECT_NE(engine.currentStatusText, nullptr);
    EXPECT_NE(engine.currentStatusText, CurrentDocument(engine)->pages[0].status);

    // A status text that is not the popped document's stays.
    const char* global = engine.buttons[0].status;
    engine.currentStatusText = global;
    ASSERT_EQ(OpenDocument(engine, "b.txt", 0), 1);
    PopDocument(engine);
    EXPECT_EQ(engine.currentStatusText, global);
}

// The walk ends at the first empty handle, here index 3. The unknown kind 7 at index 1 is skipped
// without ending the walk, since index 2 is still released, while index 4 lies behind the gap and
// is not reached.
TEST(ResourceTable, ReleaseWalksToTheFirstEmptySlotAndKeepsUnknownKinds) {
    ResourceTable table;
    const int32_t kinds[] = {kResourcePicture, 7, kResourceBlock};
    for (int i = 0; i < 3; ++i) {
        table[i].handle = std::make_unique<Surface>();
        table[i].kind = kinds[i];
    }
    table[4].handle = std::make_unique<Surface>();  // after the gap: not part of the table
    table[4].kind = kResourcePicture;
    ReleaseResources(table);
    EXPECT_EQ(table[0].handle, nullptr);
    EXPECT_NE(table[1].handle, nullptr);
    EXPECT_EQ(table[2].handle, nullptr);
    EXPECT_NE(table[4].handle, nullptr);
}

TEST(ImagePlacements, AppendToTheCurrentPageUpToSixteen) {
    ScriptFixture fixture(kDocuments);
    Engine& engine = fixture.engine();
    AddImagePlacement(engine, 0, 0, 1, 1, nullptr, 1);  // no document: nothing to do
    ASSERT_EQ(OpenDocument(engine, "a.txt", 0), 1);
    Document& document = *CurrentDocument(engine);
    // Makes one call more than fits. The values depend on i, so an entry written by the surplus
    // call would show up.
    for (int i = 0; i < kImagePlacementLimit + 1; ++i) {
        AddImagePlacement(engine, i, 2 * i, 10 + i, 20 + i, document.pages[0].start, i % 3);
    }
    EXPECT_EQ(document.imageCount, kImagePlacementLimit);
    const ImagePlacement& last = (*document.images)[kImagePlacementLimit - 1];
    // The last entry kept comes from i = 15: top is 2 * 15 = 30, right 10 + 15 = 25, bottom 20 +
    // 15 = 35 and align 15 % 3 = 0. Had the next call overwritten it, left would be 16.
    EXPECT_EQ(last.left, 15);
    EXPECT_EQ(last.top, 30);
    EXPECT_EQ(last.right, 25);
    EXPECT_EQ(last.bottom, 35);
    EXPECT_EQ(last.align, 0);
    // Compares addresses, not text: the placement keeps the pointer into the document's text.
    EXPECT_EQ(last.tag, document.pages[0].start);
}

}  // namespace
}  // namespace kel
