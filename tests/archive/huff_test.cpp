/*
 * Checks a Huffman block codec against fixed byte strings, against itself and against a slower
 * second decoder. Text or generated data goes through EncodeHuffBlock, and Decode reads the header
 * back to size the output before it decodes. WalkDecode rebuilds the tree from the records in a
 * block and follows it bit by bit, which gives the table decoder a second answer to match. The
 * sort and the tree builder are also tested on their own, because the order they give to equal
 * weights decides the codes and so the bytes of a block. The random inputs come from generators
 * with fixed seeds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/huff.h"

namespace kel {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Spaces may stand between two-digit pairs but not inside one, since a pair is taken as the next
// two characters wherever it starts. A pair that does not begin with a hex digit makes std::stoul
// throw, which fails the test.
std::vector<uint8_t> FromHex(std::string_view hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(uint8_t(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

// The header is read first because DecodeHuffBlock wants an output of exactly byteCount bytes. A
// refused header and a refused stream both come back as nullopt, so callers can compare a failure
// with another decoder's failure in one expression.
std::optional<std::vector<uint8_t>> Decode(const std::vector<uint8_t>& block) {
    const std::optional<HuffBlockHeader> header = ReadHuffBlockHeader(block);
    if (!header) return std::nullopt;
    std::vector<uint8_t> out(header->byteCount);
    const std::optional<size_t> written = DecodeHuffBlock(block, out);
    if (!written) return std::nullopt;
    EXPECT_EQ(*written, out.size());
    return out;
}

// The plain bit-by-bit walk over the tree, as the format describes decoding.
std::optional<std::vector<uint8_t>> WalkDecode(const std::vector<uint8_t>& block) {
    const std::optional<HuffBlockHeader> header = ReadHuffBlockHeader(block);
    // With fewer than two symbols there is no branch to walk, so such blocks are left to the real
    // decoder. The entry array below holds 256, and the one caller makes between 2 and 256
    // symbols.
    if (!header || header->symbolCount < 2) return std::nullopt;
    std::array<WorkEntry, 256> work{};
    const uint8_t* records = block.data() + kHuffHeaderSize;
    for (uint32_t i = 0; i < header->symbolCount; ++i) {
        // Records are five bytes long, so most weights lie at unaligned addresses and have to be
        // copied out. The copy takes the host's byte order, which must be little-endian to match
        // the format.
        std::memcpy(&work[i].weight, records + 5 * i, 4);
        work[i].value = records[5 * i + 4];
    }
    HuffTree tree;
    BuildTree(work, int(header->symbolCount), tree);
    const size_t streamStart = kHuffHeaderSize + 5 * header->symbolCount;
    size_t at = streamStart;
    // position is the number of bits still unread in the current byte. Starting at 8 makes the
    // first step read bit 7, so bits are taken from the high end down, and the byte index moves on
    // when the count has reached 0.
    int position = 8;
    std::vector<uint8_t> out;
    while (out.size() < header->byteCount) {
        uint16_t node = 0;
        for (;;) {
            if (position != 0) {
                --position;
            } else {
                ++at;
                position = 7;
            }
            // The limit is the size the header states, and it is tested before the byte is
            // touched. Running out in the middle of a code is a refusal, even if earlier bytes
            // were decoded.
            if (at >= header->blockSize) return std::nullopt;
            const uint16_t child = tree.nodes[node].child[(block[at] >> position) & 1];
            // A child with the leaf flag carries the byte value in its low eight bits, which the
            // cast keeps. Without the flag it is the index of the next node.
            if (child & kLeafFlag) {
                out.push_back(uint8_t(child));
                break;
            }
            node = child;
        }
    }
    return out;
}

struct Vector {
    const char* input;
    const char* block;
};

// In abracadabra the codes are a=1, r=01, b=001, c=0000 and d=0001. That makes 5 + 4 + 6 + 4 + 4 =
// 23 bits, so the third stream byte ends in one zero padding bit. The block size is 16 + 5 * 5 + 3
// = 44, or 2C. One repeated symbol and empty input both still end in one zero byte.
TEST(HuffCodec, KnownBlocksByteForByte) {
    const Vector vectors[] = {
        {"abracadabra",
         "48554646 05000000 0B000000 2C000000 0500000061 0200000062 0200000072 0100000063 "
         "0100000064 961196"},
        {"abc", "48554646 03000000 03000000 20000000 0100000063 0100000061 0100000062 18"},
        {"aaaa", "48554646 01000000 04000000 16000000 0400000061 00"},
        {"", "48554646 00000000 00000000 11000000 00"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.input);
        const std::vector<uint8_t> block = EncodeHuffBlock(Bytes(v.input));
        EXPECT_EQ(block, FromHex(v.block));
        EXPECT_EQ(Decode(block), Bytes(v.input));
    }
}

TEST(HuffCodec, StreamEndingOnByteBoundaryKeepsTrailingZeroByte) {
    // Two symbols of one bit each: eight bytes are exactly one stream byte.
    const std::vector<uint8_t> input = Bytes("abababab");
    const std::vector<uint8_t> block = EncodeHuffBlock(input);
    // 16 bytes of header, two records of five, the full stream byte and one zero byte after it
    // make 28. The stream length is therefore bits / 8 + 1, not the bit count rounded up.
    ASSERT_EQ(block.size(), 16u + 2 * 5 + 1 + 1);
    EXPECT_EQ(block.back(), 0);
    uint32_t blockSize;
    std::memcpy(&blockSize, block.data() + 12, 4);
    EXPECT_EQ(blockSize, block.size());
    EXPECT_EQ(Decode(block), input);
}

TEST(BlockSort, EqualWeightsTakeTheFormatsOrder) {
    struct Case {
        std::vector<uint32_t> weights;
        std::vector<uint8_t> values;  // values after sorting; entry i starts with value i
    };
    // Trace of {2, 1, 2, 1}: the first of the lightest, value 1, swaps with the last and gives 0 3
    // 2 1. Among the first three, 3 swaps with 2 and gives 0 2 3 1. Then 0 and 2 are equal, so the
    // first moves back and leaves 2 0 3 1. A stable sort would give 0 2 1 3 and with it other
    // codes.
    const Case cases[] = {
        // Short pass: the first of equals moves to the back each round.
        {{1, 1, 1}, {1, 2, 0}},
        {{2, 1, 2, 1}, {2, 0, 3, 1}},
        // Partition of nine, then the short pass over the left eight.
        {{1, 2, 1, 2, 1, 2, 1, 2, 1}, {1, 5, 3, 7, 4, 6, 2, 0, 8}},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {{7}, {0}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<WorkEntry> entries(c.weights.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            entries[i].weight = c.weights[i];
            entries[i].value = uint8_t(i);
        }
        BlockSort(entries);
        std::vector<uint8_t> values;
        for (const WorkEntry& e : entries) values.push_back(e.value);
        EXPECT_EQ(values, c.values);
    }
}

TEST(BlockSort, SortsDescendingAndKeepsEveryEntry) {
    std::mt19937 rng(7);
    // The sizes 8, 9 and 10 lie around the point where the sort changes from the short pass to
    // partitioning. A range of 1 gives weights of 0 and 1, so nearly all entries tie.
    for (const int n : {2, 8, 9, 10, 31, 64, 256}) {
        for (const uint32_t range : {1u, 3u, 1000u, 0xFFFFFFFFu}) {
            std::vector<WorkEntry> entries(n);
            for (int i = 0; i < n; ++i) {
                // The sum is made in 64 bits because 0xFFFFFFFF + 1 would wrap to 0 in 32 bits and
                // leave a division by zero.
                entries[i].weight = uint32_t(rng() % (uint64_t(range) + 1));
                entries[i].value = uint8_t(i);
                // subtree carries the entry's index before sorting. It is looked up afterwards to
                // show that weight and value moved together and that no entry was lost or doubled.
                entries[i].subtree = int16_t(i);
            }
            std::vector<WorkEntry> sorted = entries;
            BlockSort(sorted);
            std::vector<bool> seen(n, false);
            for (int i = 0; i < n; ++i) {
                if (i > 0) {
                    EXPECT_GE(sorted[i - 1].weight, sorted[i].weight);
                }
                const WorkEntry& original = entries[sorted[i].subtree];
                EXPECT_EQ(original.weight, sorted[i].weight);
                EXPECT_EQ(original.value, sorted[i].value);
                EXPECT_FALSE(seen[sorted[i].subtree]);
                seen[sorted[i].subtree] = true;
            }
        }
    }
}

TEST(BuildTree, LeftChildIsTheHeavierEntry) {
    // Weights 3, 2, 1: the last two merge into node 1 of weight 3.
    std::array<WorkEntry, 256> work{};
    const uint32_t weights[] = {3, 2, 1};
    for (int i = 0; i < 3; ++i) {
        work[i].weight = weights[i];
        work[i].value = uint8_t('x' + i);
    }
    HuffTree tree;
    BuildTree(work, 3, tree);
    EXPECT_EQ(tree.nodes[1].child[0], kLeafFlag | 'y');
    EXPECT_EQ(tree.nodes[1].child[1], kLeafFlag | 'z');
    EXPECT_EQ(tree.nodes[1].parent, 0);
    // 3 and the merged 3 are equal; the short pass moves the first of them back.
    EXPECT_EQ(tree.nodes[0].child[0], 1);
    EXPECT_EQ(tree.nodes[0].child[1], kLeafFlag | 'x');
    EXPECT_EQ(tree.nodes[0].parent, kNoSubtree);
}

std::vector<uint8_t> MakeData(const std::string& kind, size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> data(size);
    if (kind == "uniform") {
        for (uint8_t& b : data) b = uint8_t(rng());
    } else if (kind == "skewed") {
        std::geometric_distribution<int> geo(0.3);
        for (uint8_t& b : data) b = uint8_t(std::min(geo(rng), 255));
    } else if (kind == "single") {
        std::fill(data.begin(), data.end(), uint8_t(0xA7));
    } else if (kind == "two") {
        for (uint8_t& b : data) b = (rng() & 1) ? 0 : 255;
    } else if (kind == "fibonacci") {
        // Counts in a Fibonacci run give codes far longer than any lookup table.
        uint32_t a = 1, b = 1;
        size_t at = 0;
        for (int value = 0; value < 24 && at < size; ++value) {
            // The counts run 1, 1, 2, 3, 5 and so on, cut off once size is reached. All 24 values
            // together need 121392 bytes, so a request for 1 << 20 yields that many and the resize
            // below drops the rest.
            for (uint32_t i = 0; i < a && at < size; ++i) data[at++] = uint8_t(value);
            const uint32_t next = a + b;
            a = b;
            b = next;
        }
        std::shuffle(data.begin(), data.begin() + at, rng);
        data.resize(at);
    }
    return data;
}

TEST(HuffCodec, RandomDataRoundTrips) {
    const size_t sizes[] = {0, 1, 2, 7, 8, 9, 255, 256, 4097, 65536, 1 << 20};
    const char* kinds[] = {"uniform", "skewed", "single", "two", "fibonacci"};
    uint32_t seed = 1;
    for (const char* kind : kinds) {
        for (const size_t size : sizes) {
            SCOPED_TRACE(std::string(kind) + " " + std::to_string(size));
            const std::vector<uint8_t> input = MakeData(kind, size, seed++);
            const std::vector<uint8_t> block = EncodeHuffBlock(input);
            ASSERT_FALSE(block.empty());
            uint32_t blockSize;
            std::memcpy(&blockSize, block.data() + 12, 4);
            EXPECT_EQ(blockSize, block.size());
            EXPECT_EQ(Decode(block), input);
        }
    }
}

// The block written a piece at a time, as kelpack writes entries it reads in pieces.
std::vector<uint8_t> EncodeInPieces(const std::vector<uint8_t>& input, std::mt19937& rng,
                                    size_t largest) {
    ByteCounts counts{};
    // Lengths start at 0, so empty pieces occur and must change nothing. largest has to be at
    // least 1, or the loops would not advance.
    std::uniform_int_distribution<size_t> length(0, largest);
    for (size_t at = 0; at < input.size();) {
        const size_t n = std::min(length(rng), input.size() - at);
        CountBytes(std::span(input).subspan(at, n), counts);
        at += n;
    }
    // The codes depend on the counts of the whole input, so everything is counted before the first
    // byte is coded. The second loop draws new lengths, so the pieces coded need not be the pieces
    // counted.
    const std::optional<HuffCode> code = PlanHuffBlock(counts);
    if (!code) return {};
    std::vector<uint8_t> block = code->head;
    // One coder serves the whole input, because bits that do not fill a byte stay in it until the
    // next piece.
    HuffCoder coder(*code);
    for (size_t at = 0; at < input.size();) {
        const size_t n = std::min(length(rng), input.size() - at);
        std::vector<uint8_t> room(coder.Room(n));
        const size_t coded = coder.Code(std::span(input).subspan(at, n), room.data());
        EXPECT_LE(coded, room.size());
        block.insert(block.end(), room.begin(), room.begin() + ptrdiff_t(coded));
        at += n;
    }
    // The last byte is appended even when no bits are pending: for abababab it is the 00 after AA.
    block.push_back(coder.Last());
    EXPECT_EQ(block.size(), code->blockSize);
    return block;
}

TEST(HuffCodec, CodedInPiecesIsTheBlockCodedWhole) {
    std::mt19937 rng(11);
    // Pieces of one byte carry pending bits across every boundary.
    const Vector vectors[] = {
        {"abracadabra",
         "48554646 05000000 0B000000 2C000000 0500000061 0200000062 0200000072 0100000063 "
         "0100000064 961196"},
        {"abababab", "48554646 02000000 08000000 1C000000 0400000062 0400000061 AA 00"},
        {"aaaa", "48554646 01000000 04000000 16000000 0400000061 00"},
        {"", "48554646 00000000 00000000 11000000 00"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.input);
        EXPECT_EQ(EncodeInPieces(Bytes(v.input), rng, 1), FromHex(v.block));
    }
    const char* kinds[] = {"uniform", "skewed", "single", "two", "fibonacci"};
    uint32_t seed = 100;
    for (const char* kind : kinds) {
        for (const size_t size : {size_t(1), size_t(9), size_t(4097), size_t(1) << 20}) {
            for (const size_t largest : {size_t(3), size_t(64), size_t(70000)}) {
                SCOPED_TRACE(std::string(kind) + " " + std::to_string(size) + " in pieces up to " +
                             std::to_string(largest));
                const std::vector<uint8_t> input = MakeData(kind, size, seed++);
                const std::vector<uint8_t> block = EncodeInPieces(input, rng, largest);
                EXPECT_EQ(block, EncodeHuffBlock(input));
                EXPECT_EQ(Decode(block), input);
            }
        }
    }
    ByteCounts tooMany{};
    // Planning needs only the counts, so an input one byte too long for a 32-bit count can be
    // tried without holding it in memory.
    tooMany['a'] = uint64_t(UINT32_MAX) + 1;
    EXPECT_FALSE(PlanHuffBlock(tooMany)) << "the header counts 32 bits";
}

TEST(HuffCodec, TableDecodeMatchesTreeWalkOnArbitraryBlocks) {
    // Records in any order, with any weights, over random stream bits: the fast decoder
    // must agree with the plain walk, including where the stream runs out.
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        const uint32_t symbolCount = 2 + rng() % 255;
        const uint32_t streamBytes = 1 + rng() % 64;
        // Codes are at least one bit long, so the stream can hold no more than streamBytes * 8
        // symbols. Staying within that limit gets blocks past a plain size check, while longer
        // codes still exhaust many streams.
        const uint32_t byteCount = rng() % (streamBytes * 8 + 1);
        std::vector<uint8_t> block(16 + 5 * symbolCount + streamBytes);
        std::memcpy(block.data(), "HUFF", 4);
        const uint32_t header[3] = {symbolCount, byteCount, uint32_t(block.size())};
        std::memcpy(block.data() + 4, header, 12);
        for (size_t i = 16; i < block.size(); ++i) block[i] = uint8_t(rng());
        if (round % 2 == 0) {  // small weights make ties, and so deep trees
            for (uint32_t i = 0; i < symbolCount; ++i) {
                const uint32_t weight = rng() % 4;
                std::memcpy(block.data() + 16 + 5 * i, &weight, 4);
            }
        }
        SCOPED_TRACE(round);
        // Two refusals count as agreement, so this also compares where both decoders run out of
        // bits.
        EXPECT_EQ(Decode(block), WalkDecode(block));
    }
}

TEST(HuffCodec, DamagedBlocksAreRefused) {
    const std::vector<uint8_t> good = EncodeHuffBlock(Bytes("abracadabra"));
    auto patched = [](std::vector<uint8_t> block, size_t at, uint32_t value) {
        std::memcpy(block.data() + at, &value, 4);
        return block;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
    };
    // The numbers sit just beyond a limit where they can. The records of the good block end at 16
    // + 25 = 41, so a block size of 40 cuts into them. Its stream has one padding bit after 23
    // used ones; a twelfth byte would start with that 0, and no code is the single bit 0.
    const Case cases[] = {
        {"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 15)},
        {"wrong magic", patched(good, 0, 0x58465548)},
        {"more than 256 symbols", patched(good, 4, 257)},
        {"records beyond the block", patched(good, 4, 200)},
        {"no symbols but bytes", patched(EncodeHuffBlock({}), 8, 1)},
        {"block size beyond the bytes", patched(good, 12, uint32_t(good.size() + 1))},
        {"block cut inside the stream", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"stream exhausted", patched(good, 8, 12)},
        {"more bytes than the stream has bits", patched(good, 8, 1000)},
        {"block size inside the records", patched(good, 12, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t byteCount = 0;
        // The output gets the size the damaged header claims. Otherwise the decoder could refuse
        // the output size, and the damage itself would go untested.
        if (c.block.size() >= 12) std::memcpy(&byteCount, c.block.data() + 8, 4);
        std::vector<uint8_t> out(byteCount);
        EXPECT_FALSE(DecodeHuffBlock(c.block, out).has_value());
    }
}

TEST(HuffCodec, OutputOfAnotherSizeIsRefused) {
    const std::vector<uint8_t> block = EncodeHuffBlock(Bytes("abracadabra"));
    for (const size_t size : {0, 10, 12}) {
        std::vector<uint8_t> out(size);
        EXPECT_FALSE(DecodeHuffBlock(block, out).has_value()) << size;
    }
}

// A one-symbol block may claim zero bytes; the empty output then has no storage.
TEST(HuffCodec, OneSymbolBlockOfNoBytesDecodesIntoNothing) {
    std::vector<uint8_t> block = EncodeHuffBlock(Bytes("aaaa"));
    const uint32_t zero = 0;
    std::memcpy(block.data() + 8, &zero, 4);
    // The span has a null data pointer. Success with nothing written must be told apart from a
    // refusal, so the result is compared with an optional holding 0.
    EXPECT_EQ(DecodeHuffBlock(block, std::span<uint8_t>()), std::optional<size_t>(0));
}

}  // namespace
}  // namespace kel
