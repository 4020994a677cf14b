// Pictures decoded from file bytes into opaque surfaces.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gfx/surface.h"

namespace kel {

using Picture = std::unique_ptr<Surface>;  // a decoded picture, opaque pixels

// Largest picture we decode: each side at most kMaxSurfaceSide and at most this many
// pixels (64 MB of pixels), checked from the file's header before any decoding.
inline constexpr int64_t kMaxPicturePixels = int64_t{4096} * 4096;

// Decodes PNG, JPEG (CMYK and YCCK too), GIF, BMP or TIFF bytes (recognised from the
// bytes, never a name) into an opaque picture, transparent pixels composed over black;
// none for anything else, with the reason in `why` when it is given. A JPEG over the size
// limit is decoded at the largest of 1/2, 1/4 and 1/8 of its size that fits, and `why` then
// says so. Decoders never write to the console.
Picture DecodePicture(const uint8_t* bytes, size_t size, std::string* why = nullptr);

// Gives the next bytes of a picture: fills up to `count` bytes of `out` and returns how
// many it gave, fewer only at the end of the bytes or on a read error.
using PictureReader = std::function<size_t(uint8_t* out, size_t count)>;

// DecodePicture for `size` bytes read in order from `read`. A PNG or a JPEG is decoded as
// its bytes come, so a large one costs its pixels and not its file as well; other formats
// are read whole first.
Picture DecodePictureFrom(const PictureReader& read, size_t size, std::string* why = nullptr);

// A picture decoded a part at a time, for work that must give its thread back within a
// few milliseconds (slices between frames). A PNG or a JPEG is decoded some rows per call
// (a progressive JPEG's scans some bytes per call before its rows); other formats are
// decoded whole in the first call. The pixels and reasons are those of DecodePicture.
class PictureDecoder {
  public:
    using Clock = std::chrono::steady_clock;

    // `size` bytes read in order from `read`, as DecodePictureFrom takes them.
    PictureDecoder(PictureReader read, size_t size);
    // `size` bytes in memory, which must outlive the decoder.
    PictureDecoder(const uint8_t* bytes, size_t size);
    ~PictureDecoder();
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // Decodes until the picture is done or `deadline` has passed, a row at least; true
    // once it is done (or refused).
    bool Continue(Clock::time_point deadline);
    // The picture once Continue returned true; none when it was refused, with the reason
    // in `why` when it is given (and a picture decoded reduced says so there).
    Picture Take(std::string* why = nullptr);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// A picture scaled down into a box to the largest size of its shape that fits, each pixel
// the average of the pixels it covers; a row at a time, for work done in slices.
struct PictureFit {
    const Surface* from = nullptr;  // must stay alive and unchanged while the fit runs
    Picture to;
    int32_t row = 0;               // the next row of `to`
    std::vector<int32_t> columns;  // the first column of `from` under each of `to`, and the end
    std::vector<uint64_t> sums;    // blue, green and red of one row of `to`
};

// Prepares `fit` to scale `picture` into a box of boxWidth x boxHeight; false when there is
// nothing to scale: it fits already, the box is empty or the memory is not there.
bool StartFit(PictureFit& fit, const Surface& picture, int32_t boxWidth, int32_t boxHeight);
// Scales rows until all are done or `deadline` has passed, a row at least; true once done.
bool ContinueFit(PictureFit& fit, std::chrono::steady_clock::time_point deadline);
// The whole fit at once; none when there is nothing to scale.
Picture ScaledToFit(const Surface& picture, int32_t boxWidth, int32_t boxHeight);

}  // namespace kel
