// The name rule of extract and verify: which names a folder may take for one.
#include <gtest/gtest.h>

#include "archive/names.h"

namespace kel {
namespace {

// Both tables go through the same two steps: the folded strings are compared, then the names are
// added to a fresh set, where Add returns nothing for a free name and a clash for a taken one. The
// second table keeps the folding from going too far.
TEST(EntryNames, FoldedAlikeWhereAFolderMayMergeThem) {
    struct Case {
        const char* what;
        const char* a;
        const char* b;
    };
    // The last pair differs in its number of broken bytes, one against two, and must still fold
    // alike, so the folded name may not depend on how many there are.
    const Case alike[] = {
        {"ASCII case", "Pics/Logo.PNG", "pics/logo.png"},
        {"backslash and slash", "pics\\logo.png", "pics/logo.png"},
        {"Latin-1 case", "\xc3\x89t\xc3\xa9.txt", "\xc3\xa9t\xc3\xa9.txt"},
        {"composed and decomposed", "caf\xc3\xa9", "cafe\xcc\x81"},
        {"marks in either order", "a\xcc\x81\xcc\xa3", "a\xcc\xa3\xcc\x81"},  // acute, dot below
        {"Kelvin sign", "\xe2\x84\xaa.txt", "k.txt"},
        {"Cyrillic case", "\xd0\x96.txt", "\xd0\xb6.txt"},
        {"Greek with tonos", "\xce\x86", "\xce\xb1\xcc\x81"},
        {"Hangul syllable and jamo", "\xea\xb0\x81", "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8"},
        {"bytes that are not UTF-8", "\xff.txt", "\xfe\xfd.txt"},
    };
    for (const Case& c : alike) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FoldedEntryName(c.a), FoldedEntryName(c.b));
        EntryNameSet names;
        EXPECT_FALSE(names.Add(c.a, 0));
        EXPECT_TRUE(names.Add(c.b, 1));
    }
    const Case apart[] = {
        {"different letters", "a.txt", "b.txt"},
        {"accent and none", "caf\xc3\xa9", "cafe"},
        {"different marks", "a\xcc\x81", "a\xcc\x80"},
        {"a folder and a file beside it", "a/b", "ab"},
    };
    for (const Case& c : apart) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(FoldedEntryName(c.a), FoldedEntryName(c.b));
        EntryNameSet names;
        EXPECT_FALSE(names.Add(c.a, 0));
        EXPECT_FALSE(names.Add(c.b, 1));
    }
}

// An entry also claims the folders on its path: "pics/a.png" takes "pics", so a file "PICS"
// clashes, and the clash gives the earlier entry's index and its own spelling. The second set
// tries the other order, with the file two levels above the new entry.
TEST(EntryNames, AFileCannotAlsoBeAFolder) {
    EntryNameSet names;
    EXPECT_FALSE(names.Add("pics/a.png", 0));
    const auto clash = names.Add("PICS", 1);
    ASSERT_TRUE(clash);
    EXPECT_EQ(clash->index, 0u);
    EXPECT_EQ(clash->name, "pics/a.png");
    EntryNameSet other;
    EXPECT_FALSE(other.Add("a", 0));
    EXPECT_TRUE(other.Add("a/b/c", 1));
}

// Near misses mark the rule's edge: "console.txt" and "com10.txt" pass though "nul" and "com1" do
// not, and "a~b.txt" passes while "abcdef~12.txt", shaped like a Windows short name, is refused.
TEST(EntryNames, SafeNamesPassAndEveryOtherSaysWhy) {
    for (const char* name : {"kel.txt", "pics/logo.png", "music/theme.ahx", "a~b.txt",
                             "console.txt", "com10.txt", "\xc3\xa9t\xc3\xa9.txt", ".hidden"}) {
        EXPECT_FALSE(UnsafeEntryName(name)) << name;
    }
    for (const char* name :
         {"",   "../x", "a/../../x", "/x",  "\\x",     "c:x",  "a:b",       "a//b",         "a/",
          ".",  "a/.",  "..\\x",     "nul", "NUL.txt", "com1", "lpt9.png",  "aux /x",       "x.",
          "x ", "a?b",  "a*b",       "a<b", "a|b",     "a\"b", "a\x1b[2Jb", "abcdef~12.txt"}) {
        // A refused name may hold an escape sequence, which would act on the terminal if printed
        // raw.
        EXPECT_TRUE(UnsafeEntryName(name)) << PrintableName(name);
    }
}

TEST(EntryNames, PrintableNamesHoldOneLine) {
    // The bytes c2 9b are valid UTF-8 for a control character, so being valid is not enough to be
    // printed as it stands.
    EXPECT_EQ(PrintableName("a\nb\x1b[2J\x7f\xc2\x9b"), "a\\x0ab\\x1b[2J\\x7f\\xc2\\x9b");
    EXPECT_EQ(PrintableName("caf\xc3\xa9 \\ ok"), "caf\xc3\xa9 \\ ok");
    // Bytes that are not UTF-8 (Latin-1, half a surrogate pair, a cut sequence) as bytes.
    EXPECT_EQ(PrintableName("l\xb3"
                            "d\xed\xa0\x80"
                            "x\xe2\x82"),
              "l\\xb3"
              "d\\xed\\xa0\\x80"
              "x\\xe2\\x82");
}

}  // namespace
}  // namespace kel
