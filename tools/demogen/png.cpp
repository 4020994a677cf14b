/*
 * Encodes a canvas as PNG and samples as WAV. Both writers assemble the complete file in a byte
 * vector and hand it to WriteFile, so an encoding failure leaves no file behind. PNG numbers are
 * stored high byte first and WAV numbers low byte first, each built by shifts that do not depend
 * on the host's byte order.
 */
#include "png.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace demogen {
namespace {

void PutBigEndian(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    PutBigEndian(out, uint32_t(data.size()));
    // Taken after the length field, because the checksum covers the type and data but not the
    // length.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + start, uInt(out.size() - start));
    PutBigEndian(out, uint32_t(crc));
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // Remembered rather than returned at once, so the file is closed even after a short write.
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

bool WritePng(const std::string& path, const Canvas& canvas) {
    std::vector<uint8_t> raw;
    // Four bytes per pixel plus one filter byte in front of each row.
    raw.reserve(size_t(canvas.height) * (canvas.width * 4 + 1));
    for (int y = 0; y < canvas.height; ++y) {
        raw.push_back(0);  // filter: none
        const Rgba* row = &canvas.pixels[size_t(y) * canvas.width];
        for (int x = 0; x < canvas.width; ++x) {
            raw.push_back(row[x].r);
            raw.push_back(row[x].g);
            raw.push_back(row[x].b);
            raw.push_back(row[x].a);
        }
    }
    // Starts as the worst-case size; compress2 replaces it with the real one, and the buffer is
    // cut to that before it becomes a chunk.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 9) != Z_OK)
        return false;
    packed.resize(packedSize);

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutBigEndian(header, uint32_t(canvas.width));
    PutBigEndian(header, uint32_t(canvas.height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    PutChunk(out, "IHDR", header);
    PutChunk(out, "IDAT", packed);
    PutChunk(out, "IEND", {});
    return WriteFile(path, out.data(), out.size());
}

bool WriteWavMono16(const std::string& path, const std::vector<int16_t>& samples, int rate) {
    std::vector<uint8_t> out;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The size leaves out the first eight bytes: 4 for the form type, 24 for the format chunk and
    // 8 for the data header make 36.
    put32(36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16);
    put16(1);
    put16(1);
    put32(uint32_t(rate));
    // Bytes per second, at two bytes per mono sample: 44100 gives 88200.
    put32(uint32_t(rate) * 2);
    put16(2);
    put16(16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(dataBytes);
    // The cast keeps the bit pattern, so -1 is stored as FF FF.
    for (int16_t s : samples) put16(uint16_t(s));
    return WriteFile(path, out.data(), out.size());
}

}  // namespace demogen
