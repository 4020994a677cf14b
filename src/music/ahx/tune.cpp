// Module loader: big-endian records read in file order behind one cursor.
#include "music/ahx/ahx.h"

#include <algorithm>

namespace kel {
namespace {

// Turns an AHX module in memory into an AhxTune, or reports why it can't. LoadTune checks the
// header, takes the counts from it, then walks the file with two independent readers: Reader hands
// out the binary records, NameReader the strings. The records have no markers, so subsongs,
// positions, tracks and instruments must be taken in just that order and size, or all later fields
// shift. A record that doesn't fit ends the load, while a bad name offset doesn't.
constexpr size_t kHeaderSize = 14;
constexpr size_t kInstrumentHeaderSize = 22;

struct Reader {
    const uint8_t* data;
    size_t size;
    // LoadTune reads the header by index, so records start behind it. The size must be at least
    // kHeaderSize, or the subtraction in Take would wrap.
    size_t cursor = kHeaderSize;

    // The next record of `length` bytes, or nullptr when it would reach past the end.
    const uint8_t* Take(size_t length) {
        // Comparing with the bytes left can't overflow, as cursor never passes size. A refused
        // record leaves the cursor where it was.
        if (length > size - cursor) return nullptr;
        const uint8_t* record = data + cursor;
        cursor += length;
        return record;
    }
};

// Strings of the name table one after another; an offset outside the file gives
// empty names and a name cut off by the end of the file keeps what is there.
struct NameReader {
    const uint8_t* data;
    size_t size;
    size_t cursor;

    std::string Next() {
        size_t end = cursor;
        while (end < size && data[end] != 0) ++end;
        // Both ends are clamped because the starting cursor comes from the file and may lie beyond
        // size.
        std::string name(reinterpret_cast<const char*>(data) + std::min(cursor, size),
                         reinterpret_cast<const char*>(data) + std::min(end, size));
        // Skips the terminating zero. Once the data runs out the cursor stays at size, so further
        // calls return empty names.
        cursor = end < size ? end + 1 : size;
        return name;
    }
};

int32_t Word(const uint8_t* p) {
    // The bytes 0x01 0x2C give 300. The result is 0 to 65535, never negative, so it can serve as
    // an offset.
    return (p[0] << 8) | p[1];
}

}  // namespace

const char* TuneErrorText(TuneError error) {
    switch (error) {
        case TuneError::None:
            return "accepted";
        case TuneError::TooShort:
            return "shorter than an AHX header (14 bytes)";
        case TuneError::BadSize:
            return "a module of exactly 65,536 bytes is not accepted";
        case TuneError::BadMagic:
            return "not an AHX module (no \"THX\" magic)";
        case TuneError::BadRevision:
            return "unsupported AHX revision (above 1)";
        case TuneError::Truncated:
            return "truncated: a record reaches past the end of the file";
    }
    // Reached only by a value outside the cases above.
    return "rejected";
}

bool LoadTune(AhxTune& tune, const uint8_t* data, size_t size, TuneError* error) {
    TuneError ignored;
    TuneError& result = error ? *error : ignored;
    // Clears the old tune before any check, so a failed load leaves no trace of it. After a
    // truncation the fields read so far remain; only a true result means a complete tune.
    tune = AhxTune{};
    result = TuneError::None;
    auto fail = [&](TuneError why) {
        result = why;
        return false;
    };

    if (data == nullptr || size < kHeaderSize) return fail(TuneError::TooShort);
    if (size == 65536) return fail(TuneError::BadSize);
    if (data[0] != 'T' || data[1] != 'H' || data[2] != 'X') return fail(TuneError::BadMagic);
    tune.revision = data[3];
    if (tune.revision > 1) return fail(TuneError::BadRevision);

    NameReader names{data, size, static_cast<size_t>(Word(data + 4))};
    tune.title = names.Next();

    const bool track0Empty = (data[6] & 0x80) != 0;
    // Two bits hold the multiplier less one, giving 1 to 4.
    tune.tickMultiplier = ((data[6] >> 5) & 3) + 1;
    tune.positionCount = ((data[6] & 0x0F) << 8) | data[7];
    tune.restartPosition = Word(data + 8);
    tune.rowsPerTrack = data[10];
    tune.lastTrack = data[11];
    tune.instrumentCount = data[12];
    tune.subsongCount = data[13];

    Reader in{data, size};
    tune.subsongStarts.reserve(tune.subsongCount);
    for (int32_t i = 0; i < tune.subsongCount; ++i) {
        const uint8_t* p = in.Take(2);
        if (!p) return fail(TuneError::Truncated);
        tune.subsongStarts.push_back(Word(p));
    }

    tune.positions.resize(tune.positionCount);
    for (TunePosition& position : tune.positions) {
        for (int32_t c = 0; c < 4; ++c) {
            const uint8_t* p = in.Take(2);
            if (!p) return fail(TuneError::Truncated);
            position[c] = p[0];
            position[4 + c] = static_cast<int8_t>(p[1]);
        }
    }

    // The header stores the highest track number, not a count: 0 still means one track.
    tune.tracks.resize(tune.lastTrack + 1);
    for (int32_t t = 0; t <= tune.lastTrack; ++t) {
        std::vector<TrackRow>& track = tune.tracks[t];
        track.resize(tune.rowsPerTrack);
        // The flag says that track 0 takes no bytes in the file. It keeps its default rows, and
        // the next record read belongs to track 1.
        if (t == 0 && track0Empty) continue;
        for (TrackRow& row : track) {
            const uint8_t* p = in.Take(3);
            if (!p) return fail(TuneError::Truncated);
            row.note = p[0] >> 2;
            // The six-bit number straddles two bytes: 0x61 0x2C gives note 24, instrument (1 << 4)
            // | 2 = 18 and command 12.
            row.instrument = ((p[0] & 0x03) << 4) | (p[1] >> 4);
            row.command = p[1] & 0x0F;
            row.argument = p[2];
        }
    }

    // Slot 0 stays at its defaults, so instruments are indexed from 1.
    tune.instruments.resize(tune.instrumentCount + 1);
    for (int32_t i = 1; i <= tune.instrumentCount; ++i) {
        TuneInstrument& ins = tune.instruments[i];
        ins.name = names.Next();
        const uint8_t* h = in.Take(kInstrumentHeaderSize);
        if (!h) return fail(TuneError::Truncated);
        ins.volume = h[0];
        ins.waveLength = h[1] & 0x07;
        ins.attackTicks = h[2];
        ins.attackLevel = h[3];
        ins.decayTicks = h[4];
        ins.decayLevel = h[5];
        ins.sustainTicks = h[6];
        ins.releaseTicks = h[7];
        ins.releaseLevel = h[8];
        ins.filterLimitA = h[12] & 0x7F;
        ins.filterLimitB = h[19] & 0x3F;
        // Six bits from two bytes: bit 7 of h[12] on top, bits 3 to 7 of h[1] below. With h[12] =
        // 0x80 and h[1] = 0x0B, 0x85 >> 2 gives 33; the low bits that hold waveLength drop out.
        ins.filterRate = ((h[12] & 0x80) | (h[1] >> 1)) >> 2;
        ins.squareLimitA = h[16];
        ins.squareLimitB = h[17];
        ins.squareRate = h[18];
        ins.vibratoDelay = h[13];
        ins.vibratoDepth = h[14] & 0x0F;
        ins.vibratoRate = h[15];
        ins.cutToRelease = h[14] >> 7;
        ins.cutTicks = (h[14] >> 4) & 0x07;
        ins.perfTicks = h[20];
        ins.perfCount = h[21];
        ins.perfSteps.resize(ins.perfCount);
        for (PerfStep& step : ins.perfSteps) {
            const uint8_t* p = in.Take(4);
            if (!p) return fail(TuneError::Truncated);
            step.command2 = p[0] >> 5;
            step.command1 = (p[0] >> 2) & 0x07;
            // The top bit of the second byte completes the waveform: 0x2D 0xC5 gives command2 1,
            // command1 3, waveform 3, absolute 1 and note 5.
            step.waveform = ((p[0] & 0x03) << 1) | (p[1] >> 7);
            step.absolute = (p[1] >> 6) & 1;
            step.note = p[1] & 0x3F;
            step.argument1 = p[2];
            step.argument2 = p[3];
        }
    }
    return true;
}

}  // namespace kel
