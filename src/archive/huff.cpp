#include "archive/huff.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kel {
namespace {

uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void WriteU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

int Compare(const WorkEntry& a, const WorkEntry& b) {
    if (a.weight == b.weight) return 0;
    return a.weight < b.weight ? 1 : -1;
}

bool IsLeaf(uint16_t child) {
    return (child & kLeafFlag) != 0;
}

uint16_t ChildOf(const WorkEntry& entry) {
    return entry.subtree == kNoSubtree ? uint16_t(kLeafFlag | entry.value)
                                       : uint16_t(entry.subtree);
}

}  // namespace

void BlockSort(std::span<WorkEntry> entries) {
    const int n = int(entries.size());
    if (n < 2) return;
    auto cmp = [&](int a, int b) { return Compare(entries[a], entries[b]); };
    auto swap = [&](int a, int b) {
        if (a != b) std::swap(entries[a], entries[b]);
    };
    // Smaller side first keeps the depth at log2(n); 64 covers any int count.
    int stackLo[64];
    int stackHi[64];
    int depth = 0;
    int lo = 0;
    int hi = n - 1;

    for (;;) {
        const int size = hi - lo + 1;
        if (size <= 8) {
            while (hi > lo) {
                int m = lo;
                for (int p = lo + 1; p <= hi; ++p) {
                    if (cmp(p, m) > 0) m = p;
                }
                swap(m, hi);
                --hi;
            }
        } else {
            int mid = lo + size / 2;
            if (cmp(lo, mid) > 0) swap(lo, mid);
            if (cmp(lo, hi) > 0) swap(lo, hi);
            if (cmp(mid, hi) > 0) swap(mid, hi);
            int loguy = lo;
            int higuy = hi;
            for (;;) {
                if (mid > loguy) {
                    do {
                        ++loguy;
                    } while (loguy < mid && cmp(loguy, mid) <= 0);
                }
                if (mid <= loguy) {
                    do {
                        ++loguy;
                    } while (loguy <= hi && cmp(loguy, mid) <= 0);
                }
                do {
                    --higuy;
                } while (higuy > mid && cmp(higuy, mid) > 0);
                if (higuy < loguy) break;
                swap(loguy, higuy);
                if (mid == higuy) mid = loguy;
            }
            ++higuy;
            if (mid < higuy) {
                do {
                    --higuy;
                } while (higuy > mid && cmp(higuy, mid) == 0);
            }
            if (mid >= higuy) {
                do {
                    --higuy;
                } while (higuy > lo && cmp(higuy, mid) == 0);
            }
            if (higuy - lo >= hi - loguy) {
                if (lo < higuy) {
                    stackLo[depth] = lo;
                    stackHi[depth] = higuy;
                    ++depth;
                }
                if (loguy < hi) {
                    lo = loguy;
                    continue;
                }
            } else {
                if (loguy < hi) {
                    stackLo[depth] = loguy;
                    stackHi[depth] = hi;
                    ++depth;
                }
                if (lo < higuy) {
                    hi = higuy;
                    continue;
                }
            }
        }
        if (depth == 0) return;
        --depth;
        lo = stackLo[depth];
        hi = stackHi[depth];
    }
}

void BuildTree(std::span<WorkEntry> work, int symbolCount, HuffTree& tree) {
    for (int k = symbolCount - 2; k >= 0; --k) {
        TreeNode& node = tree.nodes[k];
        node.parent = kNoSubtree;
        for (int side = 0; side < 2; ++side) {
            const WorkEntry& entry = work[k + side];
            node.child[side] = ChildOf(entry);
            if (entry.subtree != kNoSubtree) tree.nodes[entry.subtree].parent = int16_t(k);
        }
        if (k > 0) {
            work[k].weight += work[k + 1].weight;
            work[k].subtree = int16_t(k);
            work[k + 1].weight = 0;
            BlockSort(work.first(k + 1));
        }
    }
}

void CountBytes(std::span<const uint8_t> piece, ByteCounts& counts) {
    for (const uint8_t b : piece) ++counts[b];
}

std::optional<HuffCode> PlanHuffBlock(const ByteCounts& counts) {
    uint64_t byteCount = 0;
    for (const uint64_t n : counts) byteCount += n;
    if (byteCount > UINT32_MAX) return std::nullopt;
    std::array<WorkEntry, 256> work{};
    for (int v = 0; v < 256; ++v) {
        work[v].value = uint8_t(v);
        work[v].weight = uint32_t(counts[v]);
    }
    int symbolCount = 0;
    for (const WorkEntry& e : work) symbolCount += e.weight != 0;
    BlockSort(work);

    HuffCode plan;
    std::array<uint32_t, 256>& length = plan.length;
    std::array<uint64_t, 256>& code = plan.code;
    if (symbolCount == 1) {
        length[work[0].value] = 1;
    } else if (symbolCount >= 2) {
        std::array<WorkEntry, 256> merge = work;
        HuffTree tree;
        BuildTree(merge, symbolCount, tree);
        for (int k = symbolCount - 2; k >= 0; --k) {
            for (int side = 0; side < 2; ++side) {
                const uint16_t child = tree.nodes[k].child[side];
                if (!IsLeaf(child)) continue;
                const uint8_t s = uint8_t(child);
                code[s] |= uint64_t(side) << length[s]++;
                for (int node = k; tree.nodes[node].parent != kNoSubtree;) {
                    const int parent = tree.nodes[node].parent;
                    const uint64_t bit = tree.nodes[parent].child[1] == node ? 1 : 0;
                    code[s] |= bit << length[s]++;
                    node = parent;
                }
            }
        }
    }

    uint64_t totalBits = 0;
    for (int v = 0; v < 256; ++v) totalBits += uint64_t(work[v].weight) * length[work[v].value];
    plan.longest = *std::max_element(length.begin(), length.end());
    const size_t streamStart = kHuffHeaderSize + kSymbolRecordSize * symbolCount;
    plan.blockSize = streamStart + totalBits / 8 + 1;
    plan.head.assign(streamStart, 0);
    uint8_t* out = plan.head.data();
    std::memcpy(out, "HUFF", 4);
    WriteU32(out + 4, uint32_t(symbolCount));
    WriteU32(out + 8, uint32_t(byteCount));
    WriteU32(out + 12, uint32_t(plan.blockSize));
    for (int i = 0; i < symbolCount; ++i) {
        uint8_t* record = out + kHuffHeaderSize + kSymbolRecordSize * i;
        WriteU32(record, work[i].weight);
        record[4] = work[i].value;
    }
    return plan;
}

size_t HuffCoder::Room(size_t size) const {
    return size_t((uint64_t(size) * code_.longest + 7) / 8 + 1);
}

size_t HuffCoder::Code(std::span<const uint8_t> piece, uint8_t* out) {
    // With 32-bit counts no code passes 45 bits (a deeper tree needs Fibonacci weights
    // beyond 2^32), so at most 7 pending bits plus one code fit 64.
    // Copies of the tables: the stores through `out` could otherwise alias them.
    const std::array<uint32_t, 256> length = code_.length;
    const std::array<uint64_t, 256> code = code_.code;
    uint8_t* stream = out;
    uint64_t acc = acc_;
    int accBits = accBits_;
    for (const uint8_t s : piece) {
        acc = (acc << length[s]) | code[s];
        accBits += int(length[s]);
        while (accBits >= 8) {
            accBits -= 8;
            *stream++ = uint8_t(acc >> accBits);
        }
    }
    acc_ = acc;
    accBits_ = accBits;
    return size_t(stream - out);
}

uint8_t HuffCoder::Last() const {
    return accBits_ > 0 ? uint8_t(acc_ << (8 - accBits_)) : 0;
}

std::vector<uint8_t> EncodeHuffBlock(std::span<const uint8_t> input) {
    if (input.size() > UINT32_MAX) return {};
    ByteCounts counts{};
    CountBytes(input, counts);
    const std::optional<HuffCode> plan = PlanHuffBlock(counts);
    if (!plan) return {};
    std::vector<uint8_t> block(size_t(plan->blockSize), 0);
    std::copy(plan->head.begin(), plan->head.end(), block.begin());
    HuffCoder coder(*plan);
    const size_t coded = coder.Code(input, block.data() + plan->head.size());
    block[plan->head.size() + coded] = coder.Last();
    return block;
}

std::optional<HuffBlockHeader> ReadHuffBlockHeader(std::span<const uint8_t> block) {
    if (block.size() < kHuffHeaderSize) return std::nullopt;
    // The encoder always writes the magic; anything else is not a block of ours.
    if (std::memcmp(block.data(), "HUFF", 4) != 0) return std::nullopt;
    HuffBlockHeader header;
    header.symbolCount = ReadU32(block.data() + 4);
    header.byteCount = ReadU32(block.data() + 8);
    header.blockSize = ReadU32(block.data() + 12);
    if (header.symbolCount > 256) return std::nullopt;
    if (header.symbolCount == 0 && header.byteCount != 0) return std::nullopt;
    // A block claiming more bytes than it holds is cut short.
    if (header.blockSize > block.size()) return std::nullopt;
    const uint64_t streamStart = kHuffHeaderSize + uint64_t(kSymbolRecordSize) * header.symbolCount;
    // Every block has at least one stream byte, even an empty one.
    if (header.blockSize <= streamStart) return std::nullopt;
    // Every byte costs at least one bit, so a small block cannot ask for a huge output.
    if (header.byteCount > (header.blockSize - streamStart) * 8) return std::nullopt;
    return header;
}

namespace {

constexpr int kTableBits = 12;
constexpr uint32_t kTableSize = 1u << kTableBits;

// What the next kTableBits stream bits start with: one code, or two when both fit, or for a
// longer code the tree node reached after those bits.
struct DecodeSlot {
    uint16_t symbols;  // first byte in the low half, second in the high; or a node index
    uint8_t bits;      // stream bits the slot's codes take
    uint8_t count;     // bytes decoded: 1 or 2, 0 for a longer code
};

using DecodeTable = std::array<DecodeSlot, kTableSize>;

void FillSingle(const HuffTree& tree, uint16_t child, int depth, uint32_t prefix,
                DecodeTable& table) {
    if (IsLeaf(child)) {
        const uint32_t first = prefix << (kTableBits - depth);
        const uint32_t count = 1u << (kTableBits - depth);
        const DecodeSlot slot{uint16_t(child & 0xFF), uint8_t(depth), 1};
        for (uint32_t i = 0; i < count; ++i) table[first + i] = slot;
        return;
    }
    if (depth == kTableBits) {
        table[prefix] = DecodeSlot{child, uint8_t(kTableBits), 0};
        return;
    }
    for (uint32_t side = 0; side < 2; ++side) {
        FillSingle(tree, tree.nodes[child].child[side], depth + 1, prefix << 1 | side, table);
    }
}

void BuildDecodeTable(const HuffTree& tree, DecodeTable& table) {
    DecodeTable single;
    FillSingle(tree, tree.nodes[0].child[0], 1, 0, single);
    FillSingle(tree, tree.nodes[0].child[1], 1, 1, single);
    for (uint32_t i = 0; i < kTableSize; ++i) {
        DecodeSlot slot = single[i];
        if (slot.count == 1) {
            // The second code must lie wholly inside the kTableBits bits looked at.
            const DecodeSlot next = single[(i << slot.bits) & (kTableSize - 1)];
            if (next.count == 1 && slot.bits + next.bits <= kTableBits) {
                slot.symbols = uint16_t(slot.symbols | next.symbols << 8);
                slot.bits = uint8_t(slot.bits + next.bits);
                slot.count = 2;
            }
        }
        table[i] = slot;
    }
}

// Big-endian bit reader over the stream; reads past its end yield zero bits that are
// counted, so the caller can tell a stream that ran out.
struct BitReader {
    const uint8_t* next;
    const uint8_t* end;
    uint64_t bits = 0;  // next bit in bit 63
    int count = 0;
    uint64_t padBytes = 0;

    // Afterwards at least 56 bits are buffered.
    void Refill() {
        if (end - next >= 8) {
            uint64_t word;
            std::memcpy(&word, next, 8);
            bits |= __builtin_bswap64(word) >> count;
            next += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count <= 56) {
            uint64_t byte = 0;
            if (next < end) {
                byte = *next++;
            } else {
                ++padBytes;
            }
            bits |= byte << (56 - count);
            count += 8;
        }
    }

    void Skip(int n) {
        bits <<= n;
        count -= n;
    }

    bool RanOut() const { return padBytes * 8 > uint64_t(count); }
};

// The rest of a code longer than the table, bit by bit from node.
uint8_t WalkFrom(const HuffTree& tree, uint16_t node, BitReader& reader) {
    for (;;) {
        if (reader.count == 0) reader.Refill();
        const uint16_t child = tree.nodes[node].child[reader.bits >> 63];
        reader.Skip(1);
        if (IsLeaf(child)) return uint8_t(child);
        node = child;
    }
}

}  // namespace

std::optional<size_t> DecodeHuffBlock(std::span<const uint8_t> block, std::span<uint8_t> output) {
    const std::optional<HuffBlockHeader> header = ReadHuffBlockHeader(block);
    if (!header || header->byteCount != output.size()) return std::nullopt;
    const int symbolCount = int(header->symbolCount);
    if (symbolCount == 0) return 0;
    const uint8_t* records = block.data() + kHuffHeaderSize;
    if (symbolCount == 1) {
        // An empty output may have no storage at all, which memset must not be handed.
        std::fill(output.begin(), output.end(), records[4]);
        return output.size();
    }

    std::array<WorkEntry, 256> work{};
    for (int i = 0; i < symbolCount; ++i) {
        work[i].weight = ReadU32(records + kSymbolRecordSize * i);
        work[i].value = records[kSymbolRecordSize * i + 4];
    }
    HuffTree tree;
    BuildTree(work, symbolCount, tree);
    DecodeTable table;
    BuildDecodeTable(tree, table);

    const uint8_t* stream = records + kSymbolRecordSize * symbolCount;
    BitReader reader{stream, block.data() + header->blockSize};
    uint8_t* out = output.data();
    uint8_t* const outEnd = out + output.size();
    // Four slots of at most kTableBits bits each fit one refill, writing at most 8 bytes.
    static_assert(4 * kTableBits <= 56);
    while (outEnd - out >= 8) {
        reader.Refill();
        for (int i = 0; i < 4; ++i) {
            const DecodeSlot slot = table[reader.bits >> (64 - kTableBits)];
            reader.Skip(slot.bits);
            if (slot.count == 0) {
                *out++ = WalkFrom(tree, slot.symbols, reader);
                break;
            }
            out[0] = uint8_t(slot.symbols);
            out[1] = uint8_t(slot.symbols >> 8);
            out += slot.count;
        }
        // A stream that ran out has nothing more to give; stop before decoding padding on.
        if (reader.RanOut()) return std::nullopt;
    }
    // The last few bytes: a slot's second byte may not be wanted there.
    while (out < outEnd) *out++ = WalkFrom(tree, 0, reader);
    if (reader.RanOut()) return std::nullopt;
    return output.size();
}

}  // namespace kel
