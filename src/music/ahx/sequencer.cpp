// The sequencer: one PlayTick reads due rows, runs every channel's synthesiser
// state for one tick and publishes buffer, period and volume for the mixer.
//
// Counters a tune can drive without bound (jump targets, slides) use wrapping
// 32-bit arithmetic, so they behave as plain machine integers and never overflow.
#include "music/ahx/ahx.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kel {

// Plays a tune tick by tick, turning rows and instrument data into a looped sample buffer, a
// period and a volume for each of the four channels. StartSubsong arms the counters so that the
// first PlayTick loads a position and reads its rows; later rows are read as the row countdown
// runs out, while every tick updates and then publishes all channels. PlayTick does nothing until
// PrepareWaveforms has supplied a bank. Channels hold pointers into both tune and bank, so neither
// may be replaced under a running channel without a reset. The noise state is shared by the
// channels.
const std::array<int32_t, 61> NotePeriods = {
    0,    3424, 3232, 3048, 2880, 2712, 2560, 2416, 2280, 2152, 2032, 1920, 1812, 1712, 1616, 1524,
    1440, 1356, 1280, 1208, 1140, 1076, 1016, 960,  906,  856,  808,  762,  720,  678,  640,  604,
    570,  538,  508,  480,  453,  428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240,
    226,  214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120,  113};

// One full cycle in 64 steps with a peak of 255. After the shift by 7 in UpdateChannel, a depth of
// 4 swings the period from +7 to -8, because the shift rounds down.
const std::array<int32_t, 64> VibratoSine = {
    0,    24,   49,   74,   97,   120,  141,  161,  180,  197,  212,  224,  235,  244,  250,  253,
    255,  253,  250,  244,  235,  224,  212,  197,  180,  161,  141,  120,  97,   74,   49,   24,
    0,    -24,  -49,  -74,  -97,  -120, -141, -161, -180, -197, -212, -224, -235, -244, -250, -253,
    -255, -253, -250, -244, -235, -224, -212, -197, -180, -161, -141, -120, -97,  -74,  -49,  -24};

namespace {

// The period limits are the table's own ends: note 60 has period 113 and note 1 has 3424.
constexpr int32_t kMinPeriod = 113;
constexpr int32_t kMaxPeriod = 3424;
constexpr int32_t kMaxNote = 60;
constexpr int32_t kMaxWaveLength = 5;
constexpr int32_t kMinFilter = 1;
constexpr int32_t kMaxFilter = 63;
constexpr int32_t kMaxSquareX = 64;

// Shared blanks with static lifetime, so the lookups can return a reference even when the index is
// out of range.
const TrackRow kEmptyRow{};
const TunePosition kEmptyPosition{};

// The sum is formed in unsigned arithmetic because signed overflow is undefined: 2147483647 + 1
// comes out as -2147483648.
int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t WrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

const TunePosition& PositionAt(const AhxTune& tune, int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(tune.positions.size())) return kEmptyPosition;
    return tune.positions[index];
}

// Instrument numbers above the count are read as no instrument.
const TuneInstrument* InstrumentAt(const AhxTune& tune, int32_t number) {
    // Both the declared count and the records actually present are checked. A null result makes
    // ReadRow keep the channel's current instrument.
    if (number <= 0 || number > tune.instrumentCount ||
        number >= static_cast<int32_t>(tune.instruments.size()))
        return nullptr;
    return &tune.instruments[number];
}

int32_t PerfLength(const SeqChannel& ch) {
    if (!ch.instrument || !ch.perfProgram) return 0;
    return std::min(ch.instrument->perfCount, static_cast<int32_t>(ch.perfProgram->size()));
}

// Positions the bank has no set for are held at its edge.
int32_t ClampFilter(int32_t position) {
    return std::clamp(position, kMinFilter, kMaxFilter);
}

// Acts once after a sweep is switched on. A position at or beyond a limit is sent inwards and
// marked as entering, so the first limit it meets does not turn it back. With limits 10 and 20 and
// a start at 5, it climbs past 10 and first turns at 20.
void StepSweep(bool& start, int32_t& position, int32_t min, int32_t max, bool& entering,
               int32_t& direction) {
    if (!start) return;
    start = false;
    if (position <= min) {
        entering = true;
        direction = 1;
    } else if (position >= max) {
        entering = true;
        direction = -1;
    }
}

void ReverseAtLimit(int32_t position, int32_t min, int32_t max, bool& entering,
                    int32_t& direction) {
    // Testing for equality is enough because the sweeps move by one and call this before each
    // move.
    if (position != min && position != max) return;
    if (entering) {
        entering = false;
    } else {
        direction = -direction;
    }
}

}  // namespace

int32_t NextNoiseOffset(uint32_t& noiseState) {
    // The mask allows at most 1,278, so a copy of 640 bytes from there ends at 1,918, inside the
    // 1,920 bytes of noise. From state 0 the first two offsets drawn are 0 and 6.
    const int32_t offset = static_cast<int32_t>(noiseState & 0x4FEu);
    const uint32_t t = noiseState + 0x222B98u;
    // A rotation right by 8, except that the signed shift copies the top bit downwards: when it is
    // set, the whole top byte becomes ones. A plain rotate would give another sequence.
    uint32_t u = (t << 24) | static_cast<uint32_t>(static_cast<int32_t>(t) >> 8);
    u += 0xBEFF3u;
    u ^= 0x4Bu;
    u -= 0x1A4Fu;
    noiseState = u;
    return offset;
}

void AhxSequencer::PrepareWaveforms(const WaveformBank* existing) {
    if (existing) {
        ownedBank.reset();
        // A bank passed in is only pointed to, so the caller must keep it alive for as long as the
        // sequencer uses it.
        bank = existing;
        ownsBank = false;
    } else {
        ownedBank = std::make_unique<WaveformBank>();
        BuildWaveforms(*ownedBank);
        bank = ownedBank.get();
        ownsBank = true;
    }
    // The bases point at the middle set, which belongs to filter position 32. UpdateChannel adds
    // (position - 32) sets, so position 1 reaches 31 sets back and position 63 reaches 31 sets
    // forward. Squares have no base here because each channel builds its own.
    const int8_t* unfiltered = bank->bytes.data() + kUnfilteredSet * kFilterSetSize;
    waveBase[0] = unfiltered + kTriangleOffset;
    waveBase[1] = unfiltered + kSawtoothOffset;
    waveBase[3] = unfiltered + kNoiseOffset;
}

bool AhxSequencer::LoadTune(const uint8_t* data, size_t size, TuneError* error) {
    // Must come before the load, which releases the instruments and performance lists that the
    // channels point to.
    ResetChannels();
    waveBase[2] = nullptr;
    // The qualifier is needed because the member of the same name hides the free function.
    if (kel::LoadTune(tune, data, size, error)) return true;
    tune = AhxTune{};
    return false;
}

void AhxSequencer::AdoptTune(AhxTune& incoming) {
    ResetChannels();
    waveBase[2] = nullptr;
    std::swap(tune, incoming);
}

void AhxSequencer::ResetChannels() {
    for (SeqChannel& ch : channels) ch = SeqChannel{};
}

bool AhxSequencer::StartSubsong(int32_t index) {
    if (index < 0 || index > tune.subsongCount) return false;
    if (index > static_cast<int32_t>(tune.subsongStarts.size())) return false;
    // A start beyond the position list is harmless to the lookups, since PositionAt answers it
    // with a blank position.
    position = index == 0 ? 0 : tune.subsongStarts[index - 1];
    jumpPosition = 0;
    breakPending = false;
    masterGain = 64;
    jumpRow = 0;
    row = 0;
    ticksPerRow = 6;
    // A countdown of 0 together with loadPosition makes the very next PlayTick load the position
    // and read row 0.
    rowCountdown = 0;
    loadPosition = true;
    ResetChannels();
    return true;
}

const TrackRow& AhxSequencer::RowAt(int32_t trackNumber, int32_t rowIndex) const {
    // Track numbers above lastTrack, and rows past the end, read as empty rows.
    if (trackNumber < 0 || trackNumber >= static_cast<int32_t>(tune.tracks.size()))
        return kEmptyRow;
    const std::vector<TrackRow>& track = tune.tracks[trackNumber];
    if (rowIndex < 0 || rowIndex >= static_cast<int32_t>(track.size())) return kEmptyRow;
    return track[rowIndex];
}

void AhxSequencer::PlayTick() {
    if (!bank) return;
    if (rowCountdown <= 0) {
        if (loadPosition) {
            const TunePosition& now = PositionAt(tune, position);
            // The following position is fetched as well because the hard cut in UpdateChannel
            // looks one row ahead, across the end of a track.
            const int32_t following = position + 1 < tune.positionCount ? position + 1 : 0;
            const TunePosition& next = PositionAt(tune, following);
            for (int32_t c = 0; c < kChannelCount; ++c) {
                channels[c].trackNumber = now[c];
                channels[c].trackTranspose = now[4 + c];
                channels[c].nextTrackNumber = next[c];
                channels[c].nextTrackTranspose = next[4 + c];
            }
            loadPosition = false;
        }
        for (int32_t c = 0; c < kChannelCount; ++c) ReadRow(c);
        // Set after the rows are read, so a speed command on this row already decides how long the
        // row lasts.
        rowCountdown = ticksPerRow;
    }
    for (int32_t c = 0; c < kChannelCount; ++c) UpdateChannel(c);
    // A speed of 0 holds the tune on this row: the countdown stays at 0, the row is read again
    // each tick and the channels go on sounding.
    if (ticksPerRow > 0) {
        --rowCountdown;
        if (rowCountdown <= 0) {
            if (!breakPending) {
                ++row;
                if (row >= tune.rowsPerTrack) {
                    // The end of a track is handled as a break to row 0 of the next position, so
                    // both cases share the code below. A break already pending from a command
                    // takes precedence.
                    jumpPosition = position + 1;
                    jumpRow = 0;
                    breakPending = true;
                }
            }
            if (breakPending) {
                row = jumpRow;
                position = jumpPosition;
                breakPending = false;
                jumpRow = 0;
                jumpPosition = 0;
                // A jump that wrapped below 0 restarts too; a restart position that is
                // not a position restarts at 0.
                if (position < 0 || position >= tune.positionCount) {
                    position = tune.restartPosition < tune.positionCount ? tune.restartPosition : 0;
                }
                loadPosition = true;
            }
        }
    }
    for (int32_t c = 0; c < kChannelCount; ++c) PublishChannel(c);
}

// Reads one row into a channel in three passes: timing and jumps, then the instrument, then the
// note and the remaining effects. UpdateChannel calls it a second time for a delayed row, which is
// why an active delay is cleared here instead of being started again.
void AhxSequencer::ReadRow(int32_t c) {
    SeqChannel& ch = channels[c];
    const TrackRow& entry = RowAt(PositionAt(tune, position)[c], row);
    // Notes above the period table are held at its top.
    const int32_t note = std::min(entry.note, kMaxNote);
    const int32_t cmd = entry.command;
    const int32_t arg = entry.argument;
    // Jump and break commands use the two halves of the argument as decimal digits, so a break
    // with 0x16 goes to row 16.
    const int32_t x = arg & 0x0F;
    const int32_t y = arg >> 4;

    ch.volumeUp = 0;
    ch.volumeDown = 0;

    switch (cmd) {
        case 0x0:
            // Supplies the hundreds for a later jump command: 1 here and then a jump with 0x23
            // give 1 x 100 + 23 = 123. The value is cleared whenever a jump is carried out.
            if (x >= 1 && x <= 9) jumpPosition = x;
            break;
        case 0x5:
        case 0xA:
            ch.volumeUp = y;
            ch.volumeDown = x;
            break;
        case 0xB:
            jumpPosition = WrapAdd(WrapMul(jumpPosition, 100), y * 10 + x);
            breakPending = true;
            break;
        case 0xD:
            jumpPosition = position + 1;
            jumpRow = y * 10 + x;
            if (jumpRow >= tune.rowsPerTrack) jumpRow = 0;
            breakPending = true;
            break;
        case 0xE:
            if (y == 12) {
                // Only a cut that falls within the row is accepted. With x = 3, ticks 0 to 2 count
                // down and tick 3 cuts.
                if (x < ticksPerRow) {
                    ch.cutCountdown = x;
                    if (x != 0) {
                        ch.cutActive = true;
                        ch.cutToRelease = false;
                    }
                }
            } else if (y == 13) {
                if (ch.delayActive) {
                    ch.delayActive = false;
                } else if (x < ticksPerRow) {
                    ch.delayCountdown = x;
                    if (x != 0) {
                        ch.delayActive = true;
                        // Nothing else of the row is applied yet. As the delay is shorter than the
                        // row, position and row still point at this entry when it is read again.
                        return;
                    }
                }
            }
            break;
        case 0xF:
            ticksPerRow = arg;
            break;
        default:
            break;
    }

    if (const TuneInstrument* ins = InstrumentAt(tune, entry.instrument)) {
        ch.perfVolume = 64;
        ch.slideTarget = 0;
        ch.slideOffset = 0;
        ch.slideStep = 0;
        ch.envelopeLevel = 0;
        ch.instrument = ins;
        // Needs ch.instrument to be set already, as the envelope is computed from it.
        ComputeEnvelope(c);
        // Wave lengths above 128 samples are held at 128.
        ch.waveLength = std::clamp(ins->waveLength, 0, kMaxWaveLength);
        ch.noteVolume = ins->volume;
        ch.vibratoPhase = 0;
        ch.vibratoDelay = ins->vibratoDelay;
        ch.vibratoDepth = ins->vibratoDepth;
        ch.vibratoRate = ins->vibratoRate;
        ch.vibratoOffset = 0;
        ch.cutToRelease = ins->cutToRelease != 0;
        ch.cutTicks = ins->cutTicks;
        ch.squareEntering = false;
        ch.skipSquareCommand = false;
        ch.squareActive = false;
        ch.squareCountdown = 0;
        // Square limits are stored for the 128-sample wave and scaled down to the channel's
        // length. At length 3 a limit of 32 becomes 32 >> 2 = 8, and the square rebuild multiplies
        // it back to 32.
        const int32_t shift = kMaxWaveLength - ch.waveLength;
        ch.squareMin = std::min(ins->squareLimitA, ins->squareLimitB) >> shift;
        ch.squareMax = std::max(ins->squareLimitA, ins->squareLimitB) >> shift;
        ch.filterActive = false;
        ch.filterCountdown = 0;
        ch.filterEntering = false;
        ch.filterRate = ins->filterRate;
        ch.filterMin = std::min(ins->filterLimitA, ins->filterLimitB);
        ch.filterMax = std::max(ins->filterLimitA, ins->filterLimitB);
        ch.filterPosition = 32;
        ch.perfIndex = 0;
        ch.perfCountdown = 0;
        ch.perfTicks = ins->perfTicks;
        ch.perfProgram = &ins->perfSteps;
    }

    ch.slideActive = false;

    switch (cmd) {
        case 0x3:
        case 0x5:
            if (arg != 0) ch.slideStep = arg;
            if (note != 0) {
                // The note becomes a slide target instead of the track note. From note 25 (period
                // 856) to note 26 (808), d is 48 and the target offset is -48. Offsets stay
                // relative to the old track note, which does not change.
                const int32_t d =
                    NotePeriods[std::clamp(ch.trackNote, 0, kMaxNote)] - NotePeriods[note];
                if (WrapAdd(ch.slideOffset, d) != 0) ch.slideTarget = -d;
            }
            ch.slideActive = true;
            ch.slideToTarget = true;
            break;
        case 0x9:
            ch.squarePosition = arg >> (kMaxWaveLength - ch.waveLength);
            ch.rebuildSquare = true;
            // Makes the next width command in the performance list be passed over once, so it does
            // not overwrite the width chosen by the row. The instrument pass above clears this
            // flag, so the order matters.
            ch.skipSquareCommand = true;
            [[fallthrough]];
        default:
            if (note != 0) {
                ch.trackNote = note;
                ch.periodChanged = true;
            }
            break;
    }

    // This pass has to follow the instrument, which resets the slide step, vibrato depth and note
    // volume. An instrument with command 0xC and argument 0x20 therefore starts at volume 32.
    switch (cmd) {
        case 0x1:
            ch.slideStep = -arg;
            ch.slideActive = true;
            ch.slideToTarget = false;
            break;
        case 0x2:
            ch.slideStep = arg;
            ch.slideActive = true;
            ch.slideToTarget = false;
            break;
        case 0xC:
            // Three ranges each map to 0-64: the note volume, the volume of all four channels, and
            // the volume of this channel. For example, 0x70 sets every channel to 32. Values
            // between the ranges are ignored.
            if (arg <= 0x40) {
                ch.noteVolume = arg;
            } else if (arg >= 0x50 && arg <= 0x90) {
                for (SeqChannel& other : channels) other.channelVolume = arg - 0x50;
            } else if (arg >= 0xA0 && arg <= 0xE0) {
                ch.channelVolume = arg - 0xA0;
            }
            break;
        case 0xE:
            switch (y) {
                case 1:
                    ch.slideOffset = -x;
                    ch.periodChanged = true;
                    break;
                case 2:
                    ch.slideOffset = x;
                    ch.periodChanged = true;
                    break;
                case 4:
                    ch.vibratoDepth = x;
                    break;
                case 10:
                    ch.noteVolume = std::min(64, ch.noteVolume + x);
                    break;
                case 11:
                    ch.noteVolume = std::max(0, ch.noteVolume - x);
                    break;
                default:
                    break;
            }
            break;
        default:
            break;
    }
}

void AhxSequencer::ComputeEnvelope(int32_t c) {
    SeqChannel& ch = channels[c];
    const TuneInstrument& ins = *ch.instrument;
    // A zero length skips its phase (its counter starts at 0); the step divides by 1.
    auto ticks = [](int32_t n) { return std::max(n, 1); };
    // Levels carry 8 fraction bits. An attack to 64 over 4 ticks steps by 64 x 256 / 4 = 4096, and
    // a fall to a lower level gives a negative step.
    ch.attackLeft = ins.attackTicks;
    ch.attackStep = ins.attackLevel * 256 / ticks(ins.attackTicks);
    ch.decayLeft = ins.decayTicks;
    ch.decayStep = (ins.decayLevel - ins.attackLevel) * 256 / ticks(ins.decayTicks);
    ch.sustainLeft = ins.sustainTicks;
    ch.releaseLeft = ins.releaseTicks;
    ch.releaseStep = (ins.releaseLevel - ins.decayLevel) * 256 / ticks(ins.releaseTicks);
}

// Advances one channel by a tick. The order of the steps matters, since later ones use what
// earlier ones changed in the same tick. Results go to nextPeriod, nextVolume and waveSource,
// which PublishChannel hands to the mixer.
void AhxSequencer::UpdateChannel(int32_t c) {
    SeqChannel& ch = channels[c];

    // 1. note delay
    if (ch.delayActive) {
        if (ch.delayCountdown > 0) {
            --ch.delayCountdown;
        } else {
            ReadRow(c);
        }
    }
    // Read after the delay: a delayed row may just have started an instrument.
    const TuneInstrument* ins = ch.instrument;

    // 2. hard cut, armed by an instrument on the channel's next row
    if (ch.cutTicks != 0) {
        const TrackRow& next = row + 1 < tune.rowsPerTrack ? RowAt(ch.trackNumber, row + 1)
                                                           : RowAt(ch.nextTrackNumber, 0);
        if (next.instrument != 0) {
            // The release is timed to end with the row. At speed 6 and 2 cut ticks, w is 4: ticks
            // 0 to 3 wait, and the ramp runs over ticks 4 and 5.
            const int32_t w = std::max(0, ticksPerRow - ch.cutTicks);
            if (!ch.cutActive) {
                ch.cutActive = true;
                ch.cutCountdown = w;
                ch.cutReleaseTicks = ticksPerRow - w;
            } else {
                // Reached on the tick after arming if the cut is still waiting. Clearing the value
                // keeps the cut from being armed again once it has fired.
                ch.cutTicks = 0;
            }
        }
    }

    // 3. note cut
    if (ch.cutActive) {
        if (ch.cutCountdown > 0) {
            --ch.cutCountdown;
        } else {
            ch.cutActive = false;
            if (ch.cutToRelease) {
                const int32_t target = ins ? ins->releaseLevel * 256 : 0;
                // The envelope runs the first phase with ticks left, so the earlier phases must be
                // emptied for the release to start on this tick.
                ch.sustainLeft = ch.decayLeft = ch.attackLeft = 0;
                if (ch.cutReleaseTicks > 0) {
                    ch.releaseStep = -((ch.envelopeLevel - target) / ch.cutReleaseTicks);
                    ch.releaseLeft = ch.cutReleaseTicks;
                } else {
                    // A ramp of no ticks (ticksPerRow 0) arrives at once.
                    ch.envelopeLevel = target;
                    ch.releaseLeft = 0;
                }
            } else {
                ch.noteVolume = 0;
            }
        }
    }

    // 4. envelope, one phase per tick
    if (ch.attackLeft != 0) {
        ch.envelopeLevel += ch.attackStep;
        // The last tick sets the exact level, removing what the division dropped: 16384 over 3
        // ticks steps by 5461 and would end at 16383.
        if (--ch.attackLeft <= 0 && ins) ch.envelopeLevel = ins->attackLevel * 256;
    } else if (ch.decayLeft != 0) {
        ch.envelopeLevel += ch.decayStep;
        if (--ch.decayLeft <= 0 && ins) ch.envelopeLevel = ins->decayLevel * 256;
    } else if (ch.sustainLeft != 0) {
        --ch.sustainLeft;
    } else if (ch.releaseLeft != 0) {
        ch.envelopeLevel += ch.releaseStep;
        if (--ch.releaseLeft <= 0 && ins) ch.envelopeLevel = ins->releaseLevel * 256;
    }

    // 5. volume slide
    ch.noteVolume = std::clamp(ch.noteVolume + ch.volumeUp - ch.volumeDown, 0, 64);

    // 6. track slide
    if (ch.slideActive) {
        if (ch.slideToTarget) {
            const int32_t diff = WrapAdd(ch.slideOffset, -ch.slideTarget);
            if (diff != 0) {
                const int32_t step = diff > 0 ? -ch.slideStep : ch.slideStep;
                const int32_t after = WrapAdd(diff, step);
                // A change of sign means the target was passed, so the offset lands on it exactly.
                // With target -48 and step 10 the offset runs -10, -20, -30, -40, -48.
                const bool overshoots = (diff > 0 && after < 0) || (diff < 0 && after > 0);
                ch.slideOffset = overshoots ? ch.slideTarget : WrapAdd(ch.slideOffset, step);
                ch.periodChanged = true;
            }
        } else {
            ch.slideOffset = WrapAdd(ch.slideOffset, ch.slideStep);
            ch.periodChanged = true;
        }
    }

    // 7. vibrato
    if (ch.vibratoDepth != 0) {
        if (ch.vibratoDelay > 0) {
            --ch.vibratoDelay;
        } else {
            ch.vibratoOffset = (VibratoSine[ch.vibratoPhase & 63] * ch.vibratoDepth) >> 7;
            ch.periodChanged = true;
            ch.vibratoPhase = (ch.vibratoPhase + ch.vibratoRate) & 63;
        }
    }

    // 8. performance list
    const int32_t perfLength = PerfLength(ch);
    if (ins && ch.perfIndex < perfLength) {
        // An instrument start leaves the countdown at 0, so the first step runs on that same tick.
        if (--ch.perfCountdown <= 0) {
            const PerfStep& step = (*ch.perfProgram)[ch.perfIndex];
            // Index and countdown are moved on before the commands run, so that a jump or a speed
            // command in this step can replace them.
            ++ch.perfIndex;
            ch.perfCountdown = ch.perfTicks;
            // Waveform numbers above noise keep the current waveform.
            if (step.waveform >= 1 && step.waveform <= 4) {
                ch.waveform = step.waveform - 1;
                ch.reloadWave = true;
                ch.perfSlideOffset = 0;
                ch.perfSlideStep = 0;
            }
            ch.perfSlideActive = false;
            ApplyPerfCommand(c, step.command1, step.argument1);
            ApplyPerfCommand(c, step.command2, step.argument2);
            if (step.note != 0) {
                ch.perfNote = step.note;
                ch.periodChanged = true;
                ch.absoluteNote = step.absolute != 0;
            }
        }
    } else if (ch.perfCountdown != 0) {
        // After the last step its remaining time is counted down first, so a slide begun there
        // lasts as long as in any other step. Then the slide step is cleared and the offset stays
        // put.
        --ch.perfCountdown;
    } else {
        ch.perfSlideStep = 0;
    }

    // 9. performance slide
    if (ch.perfSlideActive) {
        ch.perfSlideOffset = WrapAdd(ch.perfSlideOffset, -ch.perfSlideStep);
        if (ch.perfSlideOffset != 0) ch.periodChanged = true;
    }

    // 10. square-width sweep
    if (ch.waveform == 2 && ch.squareActive) {
        if (--ch.squareCountdown <= 0) {
            StepSweep(ch.squareStart, ch.squarePosition, ch.squareMin, ch.squareMax,
                      ch.squareEntering, ch.squareDirection);
            ReverseAtLimit(ch.squarePosition, ch.squareMin, ch.squareMax, ch.squareEntering,
                           ch.squareDirection);
            // A sweep that runs away from both limits stops at the widths there are.
            ch.squarePosition = std::clamp(ch.squarePosition + ch.squareDirection, 0, kMaxSquareX);
            ch.rebuildSquare = true;
            ch.squareCountdown = ins ? ins->squareRate : 0;
        }
    }

    // 11. filter sweep
    if (ch.filterActive) {
        if (--ch.filterCountdown <= 0) {
            StepSweep(ch.filterStart, ch.filterPosition, ch.filterMin, ch.filterMax,
                      ch.filterEntering, ch.filterDirection);
            // Rates below 3 make several moves per tick and higher ones wait between moves: rate 0
            // moves 5 times a tick, rate 3 once a tick, and rate 6 once every 3 ticks. Limits are
            // tested before each move, so none is jumped over.
            const int32_t repeats = ch.filterRate < 3 ? 5 - ch.filterRate : 1;
            for (int32_t i = 0; i < repeats; ++i) {
                ReverseAtLimit(ch.filterPosition, ch.filterMin, ch.filterMax, ch.filterEntering,
                               ch.filterDirection);
                ch.filterPosition = ClampFilter(ch.filterPosition + ch.filterDirection);
            }
            ch.reloadWave = true;
            ch.filterCountdown = std::max(ch.filterRate - 3, 1);
        }
    }

    // 12. square rebuild
    if (ch.waveform == 2 || ch.rebuildSquare) {
        const int32_t length = ch.waveLength;
        int32_t squareX = ch.squarePosition * (1 << (kMaxWaveLength - length));
        // Widths above the middle use the mirrored entry: 40 reads the square for 24.
        if (squareX > 32) squareX = 64 - squareX;
        // Widths outside the bank's squares are held at the nearest one there is.
        squareX = std::clamp(squareX, 0, kMaxSquareX);
        const int8_t* source = bank->bytes.data() +
                               (ClampFilter(ch.filterPosition) - 1) * kFilterSetSize +
                               kSquareOffset + (squareX - 1) * 128;
        // Shorter waves are thinned out from the 128-sample square: length 3 takes 32 samples,
        // every fourth one.
        const int32_t count = 4 << length;
        const int32_t stride = 32 >> length;
        for (int32_t k = 0; k < count; ++k) ch.squareBuffer[k] = source[k * stride];
        waveBase[2] = ch.squareBuffer.data();
        ch.reloadWave = true;
        ch.waveform = 2;
        ch.rebuildSquare = false;
    }

    // 13. noise moves every tick
    if (ch.waveform == 3) ch.reloadWave = true;

    // 14. wave source
    if (ch.reloadWave) {
        const int32_t setOffset = (ClampFilter(ch.filterPosition) - 32) * kFilterSetSize;
        switch (ch.waveform) {
            case 0:
            case 1:
                // The six lengths of a waveform lie one after another, so the offset is the sum of
                // the shorter ones: 4 + 8 + 16 = 28 for the 32-sample wave.
                ch.waveSource = waveBase[ch.waveform] + setOffset + LengthOffsets[ch.waveLength];
                break;
            case 2:
                ch.waveSource = ch.squareBuffer.data();
                break;
            default:
                // Channels draw from one generator in channel order, so the number of noise
                // channels affects the offsets that each of them gets.
                ch.waveSource = waveBase[3] + setOffset + NextNoiseOffset(noiseState);
                break;
        }
    }

    // 15. period
    int32_t note =
        ch.absoluteNote ? ch.perfNote : ch.trackNote + ch.trackTranspose + ch.perfNote - 1;
    // Relative notes count from 1, hence the - 1 above: track note 25 with performance note 1
    // stays at 856, and performance note 13 gives note 37 at 428, an octave higher. Absolute notes
    // ignore the track note, the transpose and the track slide.
    uint32_t period = static_cast<uint32_t>(NotePeriods[std::clamp(note, 0, kMaxNote)]);
    if (!ch.absoluteNote) period += static_cast<uint32_t>(ch.slideOffset);
    period += static_cast<uint32_t>(ch.perfSlideOffset) + static_cast<uint32_t>(ch.vibratoOffset);
    ch.nextPeriod = std::clamp(static_cast<int32_t>(period), kMinPeriod, kMaxPeriod);

    // 16. volume
    int32_t volume = ((ch.envelopeLevel >> 8) * ch.noteVolume) >> 6;
    volume = (volume * ch.perfVolume) >> 6;
    volume = (volume * ch.channelVolume) >> 6;
    ch.nextVolume = (volume * masterGain) >> 6;
}

void AhxSequencer::ApplyPerfCommand(int32_t c, int32_t command, int32_t argument) {
    SeqChannel& ch = channels[c];
    switch (command) {
        case 0:
            // Revision 0 tunes get no filter change from this command, whatever its argument.
            if (tune.revision >= 1 && argument != 0) {
                ch.filterPosition = ClampFilter(argument);
                ch.reloadWave = true;
            }
            break;
        case 1:
            // Positive steps raise the pitch, because UpdateChannel subtracts them from the period
            // offset.
            ch.perfSlideStep = argument;
            ch.perfSlideActive = true;
            break;
        case 2:
            ch.perfSlideStep = -argument;
            ch.perfSlideActive = true;
            break;
        case 3:
            if (ch.skipSquareCommand) {
                ch.skipSquareCommand = false;
            } else {
                ch.squarePosition = argument >> (kMaxWaveLength - ch.waveLength);
            }
            break;
        case 4: {
            // The command switches a running sweep off and a stopped one on. The start flag lets
            // StepSweep correct the direction if the position is already at a limit or beyond it.
            auto toggleSquare = [&](int32_t direction) {
                ch.squareActive = !ch.squareActive;
                ch.squareStart = ch.squareActive;
                ch.squareDirection = direction;
            };
            if (tune.revision == 0 || argument == 0) {
                toggleSquare(1);
                break;
            }
            // The low digit controls the square sweep and the high digit the filter sweep; a digit
            // of 15 starts downwards and other non-zero digits upwards. So 0x1F toggles the square
            // sweep downwards and the filter sweep upwards.
            const int32_t low = argument & 0x0F;
            const int32_t high = argument >> 4;
            if (low != 0) toggleSquare(low == 0x0F ? -1 : 1);
            if (high != 0) {
                ch.filterActive = !ch.filterActive;
                ch.filterStart = ch.filterActive;
                ch.filterDirection = high == 0x0F ? -1 : 1;
            }
            break;
        }
        case 5:
            // An index at or past the end of the list stops it, as UpdateChannel finds no further
            // step to run.
            ch.perfIndex = argument;
            break;
        case 6:
            if (argument <= 0x40) {
                ch.noteVolume = argument;
            } else if (argument >= 0x50 && argument <= 0x90) {
                // Unlike the row command, this range sets a volume of the performance list on this
                // channel only. The next instrument puts it back to 64.
                ch.perfVolume = argument - 0x50;
            } else if (argument >= 0xA0 && argument <= 0xE0) {
                ch.channelVolume = argument - 0xA0;
            }
            break;
        case 7:
            ch.perfTicks = argument;
            ch.perfCountdown = argument;
            break;
        default:
            break;
    }
}

// Copies the tick's results to the fields that the mixer reads. It runs once all channels are
// updated, so a tick is handed over as a whole.
void AhxSequencer::PublishChannel(int32_t c) {
    SeqChannel& ch = channels[c];
    ch.outVolume = ch.nextVolume;
    // The old period keeps sounding until a note, slide or vibrato reports a change, even if
    // nextPeriod differs by then.
    if (ch.periodChanged) {
        ch.periodChanged = false;
        ch.outPeriod = ch.nextPeriod;
    }
    if (ch.reloadWave && ch.waveSource) {
        if (ch.waveform == 3) {
            std::memcpy(ch.sampleBuffer.data(), ch.waveSource, kChannelBufferLength);
        } else {
            // Wave lengths run from 4 to 128 samples and all divide 640, so whole cycles fill the
            // buffer (five of the longest) and the loop has no seam.
            const int32_t length = 4 << ch.waveLength;
            for (int32_t at = 0; at < kChannelBufferLength; at += length) {
                std::memcpy(ch.sampleBuffer.data() + at, ch.waveSource, length);
            }
        }
        // The guard repeats the first byte, so the mixer can read or interpolate across the loop
        // point without a special case.
        ch.sampleBuffer[kChannelBufferLength] = ch.sampleBuffer[0];
    }
}

}  // namespace kel
