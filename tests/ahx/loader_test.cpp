/*
 * Checks how LoadTune turns the bytes of a module into an AhxTune, and which inputs it rejects
 * with which error. Where single bits matter, a module is put together by hand with RawHeader and
 * Append; where a whole tune will do, WriteTune produces it. PointNamesAtEnd must follow the last
 * Append, because it takes the current size as the place of the names. Several tests load
 * repeatedly into one AhxTune, so they also notice values left over from the load before.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "music/ahx/ahx.h"
#include "song.h"
#include "tune_support.h"
#include "writer.h"

namespace kel {
namespace {

using Bytes = std::vector<uint8_t>;

// Header with no sub-songs, `positions` positions, one row per track, track 0 only,
// no instruments; the name table offset points at the end of what the caller adds.
Bytes RawHeader(uint8_t byte6, uint8_t byte7, uint8_t rows = 1, uint8_t lastTrack = 0,
                uint8_t instruments = 0, uint8_t subsongs = 0) {
    // Bytes 4 and 5, the offset of the names, stay 0 until PointNamesAtEnd fills them in. Bytes 8
    // and 9 hold the restart position.
    return {'T', 'H', 'X', 1, 0, 0, byte6, byte7, 0, 0, rows, lastTrack, instruments, subsongs};
}

void Append(Bytes& out, std::initializer_list<uint8_t> bytes) {
    out.insert(out.end(), bytes);
}

void PointNamesAtEnd(Bytes& module, const std::string& names) {
    // The offset is stored high byte first in 16 bits, so the module must be shorter than 65536
    // bytes at this point. With 32777 bytes, 0x8009, the two bytes are 80 and 09.
    module[4] = static_cast<uint8_t>(module.size() >> 8);
    module[5] = static_cast<uint8_t>(module.size());
    module.insert(module.end(), names.begin(), names.end());
}

bool Load(AhxTune& tune, const Bytes& bytes, TuneError* error = nullptr) {
    return LoadTune(tune, bytes.data(), bytes.size(), error);
}

// A small tune with one sub-song, two positions, two tracks of four rows and one instrument with
// two steps. The rejection cases depend on its byte layout, so a change here moves their cut
// points.
Bytes ValidModule() {
    AhxTune tune = test::EmptyTune(4, 2, 2);
    TuneInstrument ins = test::HeldInstrument();
    ins.perfSteps = {test::Perf(3, 12), test::Perf(0, 0, 1, 5)};
    test::AddInstrument(tune, ins);
    tune.tracks[1][0] = {25, 1, 0xC, 0x20};
    tune.subsongStarts = {1};
    return WriteTune(tune);
}

TEST(LoadTune, RejectsWhatIsNotAModule) {
    struct Case {
        const char* name;
        Bytes bytes;
        TuneError error;
    };
    const Bytes valid = ValidModule();
    // Both helpers work on a copy of the valid module, so each case differs from it in one respect
    // and the error can be put down to that alone.
    auto with = [&](size_t at, uint8_t value) {
        Bytes b = valid;
        b[at] = value;
        return b;
    };
    auto cut = [&](size_t size) { return Bytes(valid.begin(), valid.begin() + size); };
    // Layout of ValidModule: 14 header, 2 sub-song, 16 positions, 2 x 4 rows of 3,
    // then the instrument header (22) and two steps of 4 at 56, 78 and 82.
    const std::vector<Case> cases = {
        {"13 bytes", Bytes(valid.begin(), valid.begin() + 13), TuneError::TooShort},
        {"empty", Bytes{}, TuneError::TooShort},
        {"THY", with(2, 'Y'), TuneError::BadMagic},
        {"AHX", with(0, 'A'), TuneError::BadMagic},
        {"revision 2", with(3, 2), TuneError::BadRevision},
        {"revision 255", with(3, 255), TuneError::BadRevision},
        {"inside the sub-song table", cut(15), TuneError::Truncated},
        {"inside a position pair", cut(14 + 2 + 7), TuneError::Truncated},
        {"inside a track row", cut(14 + 2 + 16 + 3 * 5 + 1), TuneError::Truncated},
        {"inside an instrument header", cut(56 + 21), TuneError::Truncated},
        {"inside a performance step", cut(82 + 3), TuneError::Truncated},
        {"before the first step", cut(78), TuneError::Truncated},
    };
    for (const Case& c : cases) {
        // A new tune and a reset error for each case, so nothing from the case before can satisfy
        // the checks.
        AhxTune tune;
        TuneError error = TuneError::None;
        EXPECT_FALSE(Load(tune, c.bytes, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    AhxTune tune;
    EXPECT_TRUE(Load(tune, valid));
    // A null pointer must be refused even though the size given with it is long enough for a
    // header.
    EXPECT_FALSE(LoadTune(tune, nullptr, 100));
}

TEST(LoadTune, SizeOf65536IsRejectedButOneMoreIsAccepted) {
    Bytes module = ValidModule();
    // The zeros go after the names, so no offset inside the module changes and only the total size
    // decides the result.
    module.resize(65536, 0);
    AhxTune tune;
    TuneError error = TuneError::None;
    EXPECT_FALSE(Load(tune, module, &error));
    EXPECT_EQ(error, TuneError::BadSize);

    module.resize(65537, 0);
    ASSERT_TRUE(Load(tune, module, &error));
    // The variable still held BadSize from the rejected load, so this also shows that a successful
    // load sets it back to None.
    EXPECT_EQ(error, TuneError::None);
    EXPECT_EQ(tune.tracks[1][0].note, 25);
    EXPECT_EQ(tune.instruments[1].perfSteps[1].argument1, 5);
}

TEST(LoadTune, DecodesHeaderPositionsAndRows) {
    // 0x6F / 0xFF: multiplier 4 and 4,095 positions; the first position pair is 05 F4.
    Bytes module = RawHeader(0x6F, 0xFF);
    module[8] = 0x0F;  // restart position 0x0F0E
    module[9] = 0x0E;
    for (int32_t p = 0; p < 4095; ++p) {
        if (p == 0) {
            // Each channel has a pair of track and transpose. The transpose is a signed byte: F4
            // is 244 - 256 = -12 and 80 is -128. The loaded position groups the four tracks first
            // and then the four transposes. Tracks 5 and 255 are kept although the last track is
            // 0.
            Append(module, {0x05, 0xF4, 0x00, 0x7F, 0xFF, 0x80, 0x00, 0x00});
        } else {
            Append(module, {0, 0, 0, 0, 0, 0, 0, 0});
        }
    }
    // The 24 bits split into 6 for the note, 6 for the instrument, 4 for the command and 8 for the
    // argument. 4D 3C 20 gives 010011 = 19, 010011 = 19, 1100 = 12 and 0x20.
    Append(module, {0x4D, 0x3C, 0x20});  // track 0, row 0
    PointNamesAtEnd(module, std::string("title\0", 6));
    AhxTune tune;
    ASSERT_TRUE(Load(tune, module));
    EXPECT_EQ(tune.tickMultiplier, 4);
    EXPECT_EQ(tune.positionCount, 4095);
    EXPECT_EQ(tune.restartPosition, 0x0F0E);
    EXPECT_EQ(tune.title, "title");
    const TunePosition expected = {5, 0, 255, 0, -12, 127, -128, 0};
    EXPECT_EQ(tune.positions[0], expected);
    const TrackRow& row = tune.tracks[0][0];
    EXPECT_EQ(row.note, 19);
    EXPECT_EQ(row.instrument, 19);
    EXPECT_EQ(row.command, 12);
    EXPECT_EQ(row.argument, 0x20);
}

TEST(LoadTune, EmptyTrackZeroIsNotStored) {
    // Bit 7 of byte 6: the first stored rows belong to track 1.
    Bytes module = RawHeader(0x80, 1, 2, 1);
    Append(module, {1, 0, 1, 0, 1, 0, 1, 0});
    // Two rows of 3 bytes. In 08 1F 07 the note is 000010 = 2, the instrument 000001 = 1, the
    // command 15 and the argument 7.
    Append(module, {0x08, 0x1F, 0x07, 0x0C, 0x23, 0x45});
    PointNamesAtEnd(module, std::string("\0", 1));
    AhxTune tune;
    ASSERT_TRUE(Load(tune, module));
    ASSERT_EQ(tune.tracks.size(), 2u);
    for (const TrackRow& row : tune.tracks[0]) {
        EXPECT_EQ(row.note + row.instrument + row.command + row.argument, 0);
    }
    EXPECT_EQ(tune.tracks[1][0].note, 2);
    EXPECT_EQ(tune.tracks[1][0].instrument, 1);
    EXPECT_EQ(tune.tracks[1][0].command, 15);
    EXPECT_EQ(tune.tracks[1][0].argument, 7);
    EXPECT_EQ(tune.tracks[1][1].note, 3);
    EXPECT_EQ(tune.tracks[1][1].instrument, 2);
    EXPECT_EQ(tune.tracks[1][1].command, 3);
    EXPECT_EQ(tune.tracks[1][1].argument, 0x45);
    EXPECT_EQ(tune.tickMultiplier, 1);

    // Without the bit the same bytes are track 0, and track 1 is missing.
    module[6] = 0x00;
    // Two stored tracks of two rows need 12 bytes, but only the 6 row bytes and the single name
    // byte are left.
    EXPECT_FALSE(Load(tune, module));
}

TEST(LoadTune, SplitsInstrumentHeaderAndSteps) {
    Bytes module = RawHeader(0, 1, 1, 0, 2);
    Append(module, {0, 0, 0, 0, 0, 0, 0, 0});
    Append(module, {0, 0, 0});
    // Instrument 1: every field a distinct value; filter rate 32 + 21 = 53.
    Append(module, {40,   0xAD, 3,         50, 5,
                    30,   7,    8,         9,  0xEE,
                    0xEE, 0xEE, 0x80 | 17, 13, 0x80 | 0x50 | 0x0A,
                    15,   16,   17,        18, 0xC0 | 19,
                    20,   2});
    Append(module, {0x25, 0xC7, 0x10, 0x00});
    Append(module, {0xFF, 0x3F, 0xFE, 0xFD});
    // Instrument 2: no performance list, filter rate bit 5 clear.
    Append(module, {64, 0x0A, 1, 64, 1, 64, 1, 1, 0, 0, 0, 0, 0x05, 0, 0x70, 0, 0, 0, 0, 63, 1, 0});
    // The length is passed because the text contains zero bytes; without it the string would end
    // after "song".
    PointNamesAtEnd(module, std::string("song\0lead\0pad\0", 14));
    AhxTune tune;
    ASSERT_TRUE(Load(tune, module));
    ASSERT_EQ(tune.instruments.size(), 3u);
    const TuneInstrument& a = tune.instruments[1];
    EXPECT_EQ(a.name, "lead");
    const std::vector<int32_t> fields = {
        a.volume,       a.waveLength,   a.attackTicks,  a.attackLevel,  a.decayTicks,
        a.decayLevel,   a.sustainTicks, a.releaseTicks, a.releaseLevel, a.filterLimitA,
        a.filterLimitB, a.filterRate,   a.squareLimitA, a.squareLimitB, a.squareRate,
        a.vibratoDelay, a.vibratoDepth, a.vibratoRate,  a.cutToRelease, a.cutTicks,
        a.perfTicks,    a.perfCount};
    // In 0xAD the low three bits are the wave length, 5, and the upper five are 21; the top bit of
    // the filter limit byte adds 32 to make 53. The byte 0x80 | 0x50 | 0x0A gives cutToRelease 1,
    // cutTicks 5 and vibratoDepth 10. The bits 0xC0 next to filterLimitB and the three 0xEE bytes
    // must not show up in any field.
    const std::vector<int32_t> expected = {40, 5,  3,  50, 5,  30, 7,  8, 9, 17, 19,
                                           53, 16, 17, 18, 13, 10, 15, 1, 5, 20, 2};
    EXPECT_EQ(fields, expected);
    ASSERT_EQ(a.perfSteps.size(), 2u);
    // 25 C7 is 001 001 011 1 000111 in bits: command2 1, command1 1, waveform 3, absolute 1 and
    // note 7. The waveform straddles the two bytes. FF 3F in the second step clears just the low
    // waveform bit and the absolute bit, giving waveform 6.
    const PerfStep& s = a.perfSteps[0];
    EXPECT_EQ(s.command2, 1);
    EXPECT_EQ(s.command1, 1);
    EXPECT_EQ(s.waveform, 3);
    EXPECT_EQ(s.absolute, 1);
    EXPECT_EQ(s.note, 7);
    EXPECT_EQ(s.argument1, 0x10);
    EXPECT_EQ(s.argument2, 0);
    const PerfStep& t = a.perfSteps[1];
    const std::vector<int32_t> tFields = {t.note,     t.absolute,  t.waveform, t.command1,
                                          t.command2, t.argument1, t.argument2};
    EXPECT_EQ(tFields, (std::vector<int32_t>{63, 0, 6, 7, 7, 0xFE, 0xFD}));

    const TuneInstrument& b = tune.instruments[2];
    EXPECT_EQ(b.name, "pad");
    // 0x0A is 00001 010 in bits, so the rate is 1 and the wave length 2.
    EXPECT_EQ(b.filterRate, 1);
    EXPECT_EQ(b.waveLength, 2);
    EXPECT_EQ(b.cutTicks, 7);
    EXPECT_EQ(b.cutToRelease, 0);
    EXPECT_EQ(b.filterLimitB, 63);
    EXPECT_EQ(b.perfCount, 0);
    EXPECT_TRUE(b.perfSteps.empty());
}

TEST(LoadTune, RevisionsLoadAlikeAndSubsongsAreOptional) {
    AhxTune tune = test::EmptyTune(8, 3, 2);
    tune.tracks[1][3] = {30, 1, 4, 0x11};
    test::AddInstrument(tune, test::HeldInstrument());
    tune.subsongStarts = {2, 1};
    AhxTune one, zero;
    tune.revision = 1;
    const Bytes b1 = WriteTune(tune);
    tune.revision = 0;
    const Bytes b0 = WriteTune(tune);
    ASSERT_TRUE(Load(one, b1));
    ASSERT_TRUE(Load(zero, b0));
    EXPECT_EQ(one.revision, 1);
    EXPECT_EQ(zero.revision, 0);
    EXPECT_EQ(one.subsongStarts, (std::vector<int32_t>{2, 1}));
    // Writing the loaded tune must give the same bytes again, which compares all that the writer
    // stores without listing the fields.
    EXPECT_EQ(WriteTune(one), b1);
    // Once the revision is made equal, the output must match b1, so the two loads differ in
    // nothing else that is written.
    zero.revision = 1;
    EXPECT_EQ(WriteTune(zero), b1);

    tune.subsongStarts.clear();
    const Bytes none = WriteTune(tune);
    // one still holds two sub-songs from the earlier load, so this also checks that they are
    // removed.
    ASSERT_TRUE(Load(one, none));
    EXPECT_EQ(one.subsongCount, 0);
    EXPECT_TRUE(one.subsongStarts.empty());
}

TEST(LoadTune, NameTableOutsideOrUnterminatedGivesWhatIsThere) {
    Bytes module = ValidModule();
    const size_t namesAt = (module[4] << 8) | module[5];
    AhxTune tune;
    ASSERT_TRUE(Load(tune, module));
    EXPECT_EQ(tune.title, "test");
    EXPECT_EQ(tune.instruments[1].name, "held");

    // The cut falls inside the second name, which then has no closing zero; the text must stop at
    // the last byte of the module.
    Bytes unterminated(module.begin(), module.begin() + namesAt + 7);  // "test\0he"
    ASSERT_TRUE(Load(tune, unterminated));
    EXPECT_EQ(tune.title, "test");
    EXPECT_EQ(tune.instruments[1].name, "he");

    Bytes outside = module;
    // Offset 0xFFF0 is 65520, far beyond the end of this small module. The load still succeeds,
    // with empty names.
    outside[4] = 0xFF;
    outside[5] = 0xF0;
    ASSERT_TRUE(Load(tune, outside));
    EXPECT_EQ(tune.title, "");
    EXPECT_EQ(tune.instruments[1].name, "");

    // The name table may overlap anything, even the header.
    Bytes atStart = module;
    atStart[4] = 0;
    atStart[5] = 0;
    ASSERT_TRUE(Load(tune, atStart));
    // Only three characters are compared, because the title runs on through the header bytes that
    // follow the magic.
    EXPECT_EQ(tune.title.substr(0, 3), "THX");
}

TEST(LoadTune, ReloadReplacesEverythingAndWriterRoundTrips) {
    const AhxTune demo = MakeDemoTuneRecord();
    const Bytes bytes = WriteTune(demo, {.track0Empty = true});
    AhxTune tune;
    ASSERT_TRUE(Load(tune, bytes));
    EXPECT_EQ(tune.title, demo.title);
    EXPECT_EQ(tune.positions, demo.positions);
    EXPECT_EQ(tune.restartPosition, demo.restartPosition);
    EXPECT_EQ(tune.subsongStarts, demo.subsongStarts);
    ASSERT_EQ(tune.instruments.size(), demo.instruments.size());
    // Compares everything that the writer stores, including the instrument contents, of which only
    // the count was checked above. The same track0Empty option is needed, or track 0 would be
    // written out and the bytes would differ.
    EXPECT_EQ(WriteTune(tune, {.track0Empty = true}), bytes);

    // Loads a smaller tune over the demo, so sizes, restart position and title must all be
    // replaced and not merged with the old ones.
    ASSERT_TRUE(Load(tune, ValidModule()));
    EXPECT_EQ(tune.instruments.size(), 2u);
    EXPECT_EQ(tune.positions.size(), 2u);
    EXPECT_EQ(tune.restartPosition, 0);
    EXPECT_EQ(tune.title, "test");
}

}  // namespace
}  // namespace kel
