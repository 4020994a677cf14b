// Pictures: archive entries decoded into opaque surfaces, recorded by name in
// resource tables, drawn whole or as frames of a strip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/engine.h"
#include "gfx/picture.h"

namespace kel {

class EntrySource;  // archive/archive.h
class EntryReader;

// Loads the entry `name` from the engine's entry source and decodes it; none when it is
// missing or not a picture.
Picture LoadPicture(Engine& engine, std::string_view name);

// Decodes the entry `name` of `source`, a plain entry as it is read so that a large PNG is
// never held as file and pixels at once; none when it is missing ("no such entry" in
// `why`) or is not a picture (the reason in `why`). Reads only: safe off the frame thread.
Picture LoadPictureEntry(const EntrySource& source, std::string_view name,
                         std::string* why = nullptr);

// Pictures kept from one engine (or check) to the next over the same entries: an entry is
// decoded again only when its bytes change. Entries not asked for since the last Prune go
// then. Used by one thread at a time.
struct PictureCache {
    struct Held {
        uint64_t fingerprint = 0;
        size_t size = 0;
        SharedPicture picture;  // none: the bytes are no picture, for the reason in `why`
        std::string why;        // also a note on a picture shown, as LoadPictureEntry gives
        uint64_t askedIn = 0;
    };
    std::unordered_map<std::string, Held> byName;
    uint64_t round = 0;
};

// LoadPictureEntry through `cache` (none: decoded every time), shared.
SharedPicture CachedPictureEntry(PictureCache* cache, const EntrySource& source,
                                 std::string_view name, std::string* why = nullptr);
// Drops the pictures not asked for since the last call.
void PrunePictureCache(PictureCache& cache);

// LoadPictureEntry a part at a time (PictureDecoder over the entry): a PNG or a JPEG read
// and decoded some rows per call. A packed entry is unpacked whole in the first call. Reads
// only: safe off the frame thread while `source` lives.
class PictureEntryDecode {
  public:
    PictureEntryDecode(const EntrySource& source, std::string_view name);
    ~PictureEntryDecode();
    PictureEntryDecode(const PictureEntryDecode&) = delete;
    PictureEntryDecode& operator=(const PictureEntryDecode&) = delete;

    // PictureDecoder::Continue; the entry is opened in the first call.
    bool Continue(PictureDecoder::Clock::time_point deadline);
    // The picture once Continue returned true; none with the reason in `why`, as
    // LoadPictureEntry.
    Picture Take(std::string* why = nullptr);

  private:
    const EntrySource& source_;
    std::string name_;
    std::unique_ptr<EntryReader> reader_;
    std::unique_ptr<uint8_t[]> bytes_;  // a packed entry, unpacked
    size_t size_ = 0;
    size_t position_ = 0;
    std::unique_ptr<PictureDecoder> decoder_;
    bool missing_ = false;
};

// The picture of the entry `name` for a resource table: the one any table of the engine
// already holds, else decoded and kept where the others can find it. None when it is
// missing, is no picture, or would take the pictures past their budget (a load failure
// named once, and not decoded again before some picture is given back).
SharedPicture SharedPictureOf(Engine& engine, std::string_view name);

// The first slot whose name equals `name` byte for byte, scanning up to the first empty
// slot; or none.
ResourceSlot* FindResourceSlot(ResourceTable& table, std::string_view name);

// Records the picture in the first empty slot and returns it there; none (and the picture
// is released) when the handle is none, the table is full or the name has 64 bytes or more.
const Surface* AppendResourceSlot(ResourceTable& table, std::string_view name, SharedPicture handle,
                                  int32_t kind);

// Draws frame `frameNumber` (from 1) of a strip of `frameCount` equal frames side by side
// with its top-left corner at (x, y). With `bitmap` that picture is drawn; otherwise the
// picture is taken from `table` by name, or loaded and recorded there. With `transparent`
// the pixels of the script colour `transparentColour` (0xRRGGBB) are left out. Returns
// 1 when a picture could be had, else 0.
int32_t DrawImageFrame(Engine& engine, Surface& target, int32_t x, int32_t y, int32_t frameCount,
                       int32_t frameNumber, std::string_view name, ResourceTable* table,
                       bool transparent, uint32_t transparentColour,
                       const Surface* bitmap = nullptr);

// The full size of the named picture, found in or loaded into `table`; false and 0 x 0
// when it cannot be had.
bool GetImageSize(Engine& engine, std::string_view name, int32_t& width, int32_t& height,
                  ResourceTable* table);

}  // namespace kel
