// Our codec next to zlib (level 6) on the same bytes, and a packed LoadEntry.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"

namespace {

// Measures Huffman block coding against zlib in both directions, and the loading of one packed
// entry from an archive file on disk. Data builds two inputs from fixed seeds, and the codec
// benchmarks pick one by their text flag; what the decoders read is packed before their timed
// loops start. Speeds count uncompressed bytes for both codecs, so they compare directly, and
// ratio is packed size over original size. main registers the benchmarks at run time and then runs
// them.
constexpr size_t kSize = 1 << 20;

// Sentences of words drawn with falling frequency, like ordinary prose.
std::vector<uint8_t> EnglishLikeText() {
    static const char* words[] = {
        "the",        "of",        "and",        "to",          "a",         "in",       "is",
        "that",       "for",       "it",         "as",          "was",       "with",     "be",
        "by",         "on",        "not",        "he",          "this",      "are",      "or",
        "his",        "from",      "at",         "which",       "but",       "have",     "an",
        "had",        "they",      "you",        "were",        "party",     "music",    "demo",
        "invitation", "lake",      "summer",     "competition", "scene",     "friends",  "weekend",
        "graphics",   "tracker",   "visitors",   "evening",     "bring",     "computer", "harbour",
        "programme",  "greetings", "organisers", "entrance",    "beautiful", "tickets",  "everyone",
        "welcome",    "screen",    "country",    "morning",     "sunset",    "releases", "votes"};
    constexpr int kWords = sizeof words / sizeof words[0];
    // The fixed seed repeats the same text in each run with the same standard library, so times
    // and ratios can be compared between runs.
    std::mt19937 rng(2008);
    std::vector<double> weights(kWords);
    // Weight falls with the place in the list: "the" gets 1, "of" 1/2 and the 63rd word, "votes",
    // 1/63. Reordering the words changes the text and so the ratios.
    for (int i = 0; i < kWords; ++i) weights[i] = 1.0 / (i + 1);
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    std::string text;
    bool capital = true;
    while (text.size() < kSize) {
        std::string word = words[pick(rng)];
        // Relies on each listed word starting with a lower-case ASCII letter.
        if (capital) word[0] = char(word[0] - 'a' + 'A');
        capital = false;
        text += word;
        // Of the 100 values, 0 to 6 end a sentence, 7 to 9 put a comma, 10 and 11 end a sentence
        // and its line, and the other 88 put a space.
        const unsigned r = rng() % 100;
        if (r < 7) {
            text += ". ";
            capital = true;
        } else if (r < 10) {
            text += ", ";
        } else if (r < 12) {
            text += ".\n";
            capital = true;
        } else {
            text += ' ';
        }
    }
    // The last word and its punctuation can run past kSize, so the excess is cut to leave exactly
    // 1,048,576 bytes.
    text.resize(kSize);
    return {text.begin(), text.end()};
}

// 16-bit sound samples and small structured records: compressible, but not like text.
std::vector<uint8_t> BinaryData() {
    std::mt19937 rng(1984);
    std::normal_distribution<double> noise(0.0, 900.0);
    std::vector<uint8_t> data;
    data.reserve(kSize);
    int record = 0;
    // A full record is 2,048 two-byte samples and 256 four-byte counters, 5,120 bytes. The buffer
    // holds 204 of them and the 4,096 sound bytes of one more, whose counters the inner size test
    // leaves out.
    while (data.size() < kSize) {
        for (int i = 0; i < 2048 && data.size() < kSize; ++i) {
            // Time runs on from record to record, so the tone has no jump in phase after a block
            // of counters.
            const double t = (record * 2048 + i) / 44100.0;
            const int16_t s = int16_t(std::sin(t * 2 * M_PI * 220) * 9000 + noise(rng));
            data.push_back(uint8_t(s));
            data.push_back(uint8_t(s >> 8));
        }
        for (int i = 0; i < 256 && data.size() < kSize; ++i) {
            // Counters step by 3 across records: record 0 ends at 765 and record 1 starts at 768,
            // stored low byte first as 00 03 00 00.
            const uint32_t v = uint32_t(record * 256 + i) * 3;
            for (int b = 0; b < 4; ++b) data.push_back(uint8_t(v >> (8 * b)));
        }
        ++record;
    }
    data.resize(kSize);
    return data;
}

// Both inputs are built on the first call, whichever is asked for, and live until the program
// ends, so the references stay valid. Callers take theirs before the timed loop, which keeps the
// building out of the results.
const std::vector<uint8_t>& Data(bool text) {
    static const std::vector<uint8_t> english = EnglishLikeText();
    static const std::vector<uint8_t> binary = BinaryData();
    return text ? english : binary;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& input) {
    // compressBound gives the worst-case size, so the buffer cannot be too small. compress2 then
    // overwrites size with the packed length, to which the vector is cut.
    uLongf size = compressBound(uLong(input.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, input.data(), uLong(input.size()), 6) != Z_OK) abort();
    out.resize(size);
    return out;
}

void HuffDecode(benchmark::State& state, bool text) {
    const std::vector<uint8_t>& input = Data(text);
    const std::vector<uint8_t> block = kel::EncodeHuffBlock(input);
    // The output has the exact original size and is reused, so no allocation of it is timed.
    std::vector<uint8_t> out(input.size());
    for (auto _ : state) {
        if (!kel::DecodeHuffBlock(block, out)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
    state.counters["ratio"] = double(block.size()) / double(input.size());
}

void ZlibInflate(benchmark::State& state, bool text) {
    const std::vector<uint8_t>& input = Data(text);
    const std::vector<uint8_t> packed = Deflate(input);
    std::vector<uint8_t> out(input.size());
    for (auto _ : state) {
        // uncompress reads the capacity from size and writes the decoded length back, so it is set
        // afresh for each pass.
        uLongf size = uLongf(out.size());
        if (uncompress(out.data(), &size, packed.data(), uLong(packed.size())) != Z_OK) {
            state.SkipWithError("inflate failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
    state.counters["ratio"] = double(packed.size()) / double(input.size());
}

void HuffEncode(benchmark::State& state, bool text) {
    const std::vector<uint8_t>& input = Data(text);
    for (auto _ : state) {
        // The block is created and freed inside the loop, so its allocation counts as encoding
        // time, as Deflate's buffer does in ZlibDeflate.
        std::vector<uint8_t> block = kel::EncodeHuffBlock(input);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}

void ZlibDeflate(benchmark::State& state, bool text) {
    const std::vector<uint8_t>& input = Data(text);
    for (auto _ : state) {
        std::vector<uint8_t> packed = Deflate(input);
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}

void LoadPackedEntry(benchmark::State& state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kel-bench-XXXXXX").string();
    // mkstemp replaces the XXXXXX in place and creates the file, so from here on pattern holds its
    // real path.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    close(fd);
    const std::vector<kel::ArchiveInput> inputs = {{"config.txt", {'x'}},
                                                   {"big.txt", Data(true), kel::Packing::kPacked}};
    const std::vector<uint8_t> image = *kel::BuildArchive(inputs);
    // The stream is a temporary, closed at the end of this statement, so the whole image is
    // written before OpenArchive reads it.
    std::ofstream(pattern, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    kel::Archive archive;
    if (!kel::OpenArchive(archive, pattern)) state.SkipWithError("cannot open");
    for (auto _ : state) {
        size_t size = 0;
        // The entry was stored as "big.txt", so the load also depends on names matching whatever
        // their case.
        std::unique_ptr<uint8_t[]> data = kel::LoadEntry(archive, "Big.txt", size, 1);
        if (!data) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(data.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
    std::filesystem::remove(pattern);
}

}  // namespace

int main(int argc, char** argv) {
    // The flag is handed on to each function as its second argument. Names go from operation to
    // codec to data, so a filter such as decode/ selects one side of the comparison.
    for (const bool text : {true, false}) {
        const std::string kind = text ? "text" : "binary";
        benchmark::RegisterBenchmark(("decode/huff/" + kind).c_str(), HuffDecode, text);
        benchmark::RegisterBenchmark(("decode/zlib/" + kind).c_str(), ZlibInflate, text);
        benchmark::RegisterBenchmark(("encode/huff/" + kind).c_str(), HuffEncode, text);
        benchmark::RegisterBenchmark(("encode/zlib6/" + kind).c_str(), ZlibDeflate, text);
    }
    benchmark::RegisterBenchmark("LoadEntry/packed-1MiB", LoadPackedEntry);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
