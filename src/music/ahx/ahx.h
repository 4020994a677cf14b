// The AHX replayer: tune loader, waveform bank, sequencer and mixer.
//
// A rendering is a pure function of the module bytes, the sub-song and the two
// pieces of state that live on between tunes: the sequencer's noiseState and the
// mixer's four mixing positions. Nothing here allocates while rendering once
// PcmOutput::Configure has run.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kel {

// ---------------------------------------------------------------- tune

struct TrackRow {
    int32_t note = 0;
    int32_t instrument = 0;
    int32_t command = 0;
    int32_t argument = 0;
};

struct PerfStep {
    int32_t note = 0;
    int32_t absolute = 0;
    int32_t waveform = 0;  // 0 keep, 1 triangle, 2 sawtooth, 3 square, 4 noise
    int32_t command1 = 0;
    int32_t command2 = 0;
    int32_t argument1 = 0;
    int32_t argument2 = 0;
};

struct TuneInstrument {
    std::string name;
    int32_t volume = 0;
    int32_t waveLength = 0;
    int32_t attackTicks = 0;
    int32_t attackLevel = 0;
    int32_t decayTicks = 0;
    int32_t decayLevel = 0;
    int32_t sustainTicks = 0;
    int32_t releaseTicks = 0;
    int32_t releaseLevel = 0;
    int32_t filterLimitA = 0;
    int32_t filterLimitB = 0;
    int32_t filterRate = 0;
    int32_t squareLimitA = 0;
    int32_t squareLimitB = 0;
    int32_t squareRate = 0;
    int32_t vibratoDelay = 0;
    int32_t vibratoDepth = 0;
    int32_t vibratoRate = 0;
    int32_t cutToRelease = 0;
    int32_t cutTicks = 0;
    int32_t perfTicks = 0;
    int32_t perfCount = 0;
    std::vector<PerfStep> perfSteps;
};

// One position: the four track numbers, then the four transposes.
using TunePosition = std::array<int32_t, 8>;

struct AhxTune {
    std::string title;
    int32_t restartPosition = 0;
    int32_t positionCount = 0;
    int32_t rowsPerTrack = 0;
    int32_t lastTrack = 0;
    int32_t instrumentCount = 0;
    int32_t subsongCount = 0;
    int32_t revision = 0;
    int32_t tickMultiplier = 1;
    std::vector<TunePosition> positions;
    std::vector<std::vector<TrackRow>> tracks;
    std::vector<TuneInstrument> instruments;  // record 0 unused
    std::vector<int32_t> subsongStarts;
};

enum class TuneError : int32_t {
    None,
    TooShort,
    BadSize,  // exactly 65,536 bytes
    BadMagic,
    BadRevision,
    Truncated,
};

// One line of text for a load result, for tools that must say why.
const char* TuneErrorText(TuneError error);

// Converts a whole module file into `tune` (previous contents released first).
// Keeps no pointer into `data`. On failure the tune may be partly filled and
// must not be played.
bool LoadTune(AhxTune& tune, const uint8_t* data, size_t size, TuneError* error = nullptr);

// ---------------------------------------------------------------- waveforms

inline constexpr int32_t kFilterSetSize = 6520;
inline constexpr int32_t kFilterSetCount = 63;
inline constexpr int32_t kWaveformBankSize = kFilterSetSize * kFilterSetCount;  // 410,760
inline constexpr int32_t kUnfilteredSet = 31;
inline constexpr int32_t kTriangleOffset = 0;
inline constexpr int32_t kSawtoothOffset = 252;
inline constexpr int32_t kSquareOffset = 504;
inline constexpr int32_t kNoiseOffset = 4600;
inline constexpr int32_t kNoiseLength = 1920;
inline constexpr std::array<int32_t, 6> LengthOffsets = {0, 4, 12, 28, 60, 124};

struct WaveformBank {
    std::array<int8_t, kWaveformBankSize> bytes;
};

void BuildWaveforms(WaveformBank& bank);

// ---------------------------------------------------------------- sequencer

inline constexpr int32_t kChannelCount = 4;
inline constexpr int32_t kChannelBufferLength = 640;

extern const std::array<int32_t, 61> NotePeriods;
extern const std::array<int32_t, 64> VibratoSine;

// Advances the noise offset generator and returns the offset it drew (even, 0-1,278).
int32_t NextNoiseOffset(uint32_t& noiseState);

struct SeqChannel {
    int32_t outVolume = 0;
    int32_t outPeriod = 0;
    std::array<int8_t, kChannelBufferLength + 1> sampleBuffer{};  // last byte: guard
    int32_t trackNumber = 0;
    int32_t trackTranspose = 0;
    int32_t nextTrackNumber = 0;
    int32_t nextTrackTranspose = 0;
    int32_t envelopeLevel = 0;
    int32_t attackLeft = 0;
    int32_t attackStep = 0;
    int32_t decayLeft = 0;
    int32_t decayStep = 0;
    int32_t sustainLeft = 0;
    int32_t releaseLeft = 0;
    int32_t releaseStep = 0;
    const TuneInstrument* instrument = nullptr;
    int32_t perfNote = 0;
    int32_t trackNote = 0;
    int32_t vibratoOffset = 0;
    int32_t noteVolume = 0;
    int32_t perfVolume = 0;
    int32_t channelVolume = 64;
    bool reloadWave = false;
    int32_t waveform = 0;  // 0 triangle, 1 sawtooth, 2 square, 3 noise
    bool rebuildSquare = false;
    bool periodChanged = false;
    bool skipSquareCommand = false;
    bool absoluteNote = false;
    int32_t volumeUp = 0;
    int32_t volumeDown = 0;
    int32_t cutTicks = 0;
    bool cutToRelease = false;
    int32_t cutReleaseTicks = 0;
    int32_t slideStep = 0;
    int32_t slideOffset = 0;
    int32_t slideTarget = 0;
    bool slideActive = false;
    bool slideToTarget = false;
    int32_t perfSlideStep = 0;
    int32_t perfSlideOffset = 0;
    bool perfSlideActive = false;
    int32_t vibratoDelay = 0;
    int32_t vibratoPhase = 0;
    int32_t vibratoDepth = 0;
    int32_t vibratoRate = 0;
    bool squareActive = false;
    bool squareStart = false;
    int32_t squareCountdown = 0;
    int32_t squareMin = 0;
    int32_t squareMax = 0;
    int32_t squarePosition = 0;
    int32_t squareDirection = 0;
    bool squareEntering = false;
    bool filterActive = false;
    bool filterStart = false;
    int32_t filterCountdown = 0;
    int32_t filterMin = 0;
    int32_t filterMax = 0;
    int32_t filterPosition = 0;
    int32_t filterDirection = 0;
    int32_t filterRate = 0;
    bool filterEntering = false;
    int32_t perfIndex = 0;
    int32_t perfTicks = 0;
    int32_t perfCountdown = 0;
    int32_t waveLength = 0;
    const std::vector<PerfStep>* perfProgram = nullptr;
    int32_t delayCountdown = 0;
    bool delayActive = false;
    int32_t cutCountdown = 0;
    bool cutActive = false;
    const int8_t* waveSource = nullptr;
    int32_t nextPeriod = 0;
    int32_t nextVolume = 0;
    std::array<int8_t, 128> squareBuffer{};
};

struct AhxSequencer {
    AhxTune tune;
    const WaveformBank* bank = nullptr;
    bool ownsBank = false;
    std::array<SeqChannel, kChannelCount> channels{};
    int32_t rowCountdown = 0;
    bool loadPosition = false;
    bool breakPending = false;
    int32_t masterGain = 64;
    int32_t ticksPerRow = 6;
    int32_t position = 0;
    int32_t jumpPosition = 0;
    int32_t row = 0;
    int32_t jumpRow = 0;
    std::array<const int8_t*, 4> waveBase{};
    uint32_t noiseState = 0;
    std::unique_ptr<WaveformBank> ownedBank;

    // Uses `existing` when given, otherwise builds a bank of its own.
    void PrepareWaveforms(const WaveformBank* existing = nullptr);

    // LoadTune into `tune`; the channels are reset so none keeps a pointer into the
    // previous tune, and a rejected module leaves an empty (silent) tune.
    bool LoadTune(const uint8_t* data, size_t size, TuneError* error = nullptr);
    // The same for a tune loaded elsewhere, without allocating: the two are swapped,
    // so `incoming` ends up holding the previous tune.
    void AdoptTune(AhxTune& incoming);

    // Index 0 is the main song; n (1..subsongCount) starts at subsongStarts[n - 1].
    bool StartSubsong(int32_t index);

    void PlayTick();

    void ReadRow(int32_t c);
    void UpdateChannel(int32_t c);
    void ApplyPerfCommand(int32_t c, int32_t command, int32_t argument);
    void PublishChannel(int32_t c);
    void ComputeEnvelope(int32_t c);

    void ResetChannels();
    const TrackRow& RowAt(int32_t trackNumber, int32_t rowIndex) const;
};

// ---------------------------------------------------------------- mixer

// 16.16 advance per output sample for a period, as the mixer computes it.
int32_t MixStep(int32_t period, int32_t sampleRate);

// Converts mixed sums to PCM as a wave-out block is filled: 16 bits gives little-endian
// signed samples (sum x 64, clamped), 8 bits unsigned bytes (sum >> 2, clamped, + 128).
// `out` holds count x bits / 8 bytes. Returns the bytes written (0 for other depths).
size_t ConvertSums(const int32_t* sums, size_t count, int32_t bits, uint8_t* out);

class PcmOutput {
  public:
    PcmOutput() = default;
    PcmOutput(const PcmOutput&) = delete;
    PcmOutput& operator=(const PcmOutput&) = delete;

    // Slot order matters to the device subclass; the destructor comes last.
    virtual bool Configure(int32_t sampleRate, int32_t bits, int32_t blockFrames, float gain);
    virtual bool Release();
    virtual bool SetParam(int32_t id, float value);
    virtual bool SetOption(int32_t id, int32_t value);
    virtual bool GetParam(int32_t id, float& value);
    virtual bool GetOption(int32_t id, int32_t& value);
    // Device operations: the base class has no device, so they all fail.
    virtual bool Play(AhxSequencer* seq) { return false; }
    virtual bool Stop() { return false; }
    virtual bool Pause() { return false; }
    virtual bool Resume() { return false; }
    virtual bool SetVolume(int32_t level) { return false; }
    virtual bool Reserved(int32_t a, int32_t b) { return false; }
    // Adds `count` samples of all channels at `cursor` (an index into mixBuffer) and
    // moves the cursor on.
    virtual void MixChannels(int32_t count, int32_t& cursor);
    virtual void RenderBlock();
    virtual ~PcmOutput() = default;

    int32_t BlockLength() const { return static_cast<int32_t>(mixBuffer.size()); }

    int32_t bitsPerSample = 0;
    int32_t sampleRate = 0;
    int32_t blockFrames = 0;
    std::atomic<bool> playing{false};
    std::atomic<bool> paused{false};
    AhxSequencer* sequencer = nullptr;
    bool interpolate = false;
    float gain = 0.0f;
    std::vector<int32_t> mixBuffer;
    std::array<std::array<int32_t, 256>, 65> gainTable{};
    // Never reset, not even between tunes.
    std::array<int32_t, kChannelCount> mixPositions{};
};

}  // namespace kel
