// Static Huffman codec of packed archive entries (HuffBlock).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kel {

inline constexpr uint32_t kHuffHeaderSize = 16;
inline constexpr uint32_t kSymbolRecordSize = 5;
inline constexpr int kNoSubtree = -1;

struct WorkEntry {
    uint32_t weight = 0;
    uint8_t value = 0;
    int16_t subtree = kNoSubtree;  // tree node index or kNoSubtree
};

// A child is either a node index (below kLeafFlag) or kLeafFlag | byte value.
inline constexpr uint16_t kLeafFlag = 0x100;

struct TreeNode {
    std::array<uint16_t, 2> child{};  // [0] left (bit 0), [1] right (bit 1)
    int16_t parent = kNoSubtree;
};

struct HuffTree {
    std::array<TreeNode, 255> nodes{};  // node 0 is the root
};

// Unstable sort into descending weight; its order of equal weights is part of the format.
void BlockSort(std::span<WorkEntry> entries);

// Builds the tree from the first symbolCount entries (descending weight, symbolCount >= 2).
// The work list is consumed by the merges.
void BuildTree(std::span<WorkEntry> work, int symbolCount, HuffTree& tree);

// The whole block; empty only for input of 4 GiB or more.
std::vector<uint8_t> EncodeHuffBlock(std::span<const uint8_t> input);

// A block can also be written a piece at a time: the input's bytes are counted first, then
// the block's head is written and the input coded piece by piece behind it.
using ByteCounts = std::array<uint64_t, 256>;
void CountBytes(std::span<const uint8_t> piece, ByteCounts& counts);

// The code of a block of input with these byte counts.
struct HuffCode {
    std::vector<uint8_t> head;  // the header and the symbol records
    uint64_t blockSize = 0;
    uint32_t longest = 0;  // bits of the longest code
    std::array<uint32_t, 256> length{};
    std::array<uint64_t, 256> code{};
};

// None for input of 4 GiB or more.
std::optional<HuffCode> PlanHuffBlock(const ByteCounts& counts);

// Codes the input behind the head a piece at a time.
class HuffCoder {
  public:
    explicit HuffCoder(const HuffCode& code) : code_(code) {}
    // The room Code may need for a piece of `size` bytes.
    size_t Room(size_t size) const;
    // Writes the piece's whole stream bytes at out; returns how many.
    size_t Code(std::span<const uint8_t> piece, uint8_t* out);
    // The block's last byte: the bits still pending, or a zero when none are.
    uint8_t Last() const;

  private:
    const HuffCode& code_;
    uint64_t acc_ = 0;
    int accBits_ = 0;
};

struct HuffBlockHeader {
    uint32_t symbolCount = 0;
    uint32_t byteCount = 0;
    uint32_t blockSize = 0;
};

// The header of a block that can be decoded without reading outside it, or none.
std::optional<HuffBlockHeader> ReadHuffBlockHeader(std::span<const uint8_t> block);

// Decodes into output, whose size must equal the block's byteCount. Returns the number of
// bytes written, or none for a damaged block (output contents are then unspecified).
std::optional<size_t> DecodeHuffBlock(std::span<const uint8_t> block, std::span<uint8_t> output);

}  // namespace kel
