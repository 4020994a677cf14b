// Decodes the input as a block, and checks that the input itself survives encoding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/huff.h"

// Arbitrary bytes may be refused by the decoder without complaint, but a block the encoder made
// must decode; abort() reports a broken rule to the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    if (const std::optional<kel::HuffBlockHeader> header = kel::ReadHuffBlockHeader(input)) {
        std::vector<uint8_t> out(header->byteCount);
        const std::optional<size_t> written = kel::DecodeHuffBlock(input, out);
        // A refused decode passes; an accepted one must fill exactly the header's byteCount.
        if (written && *written != out.size()) abort();
    }

    const std::vector<uint8_t> block = kel::EncodeHuffBlock(input);
    std::vector<uint8_t> back(size);
    const std::optional<size_t> written = kel::DecodeHuffBlock(block, back);
    // Empty input must still round-trip to zero bytes; the size test keeps memcmp off possibly
    // null pointers.
    if (!written || *written != size || (size > 0 && std::memcmp(back.data(), data, size) != 0)) {
        abort();
    }
    return 0;
}
