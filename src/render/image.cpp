#include "render/image.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "gfx/picture.h"

namespace kel {

PictureEntryDecode::PictureEntryDecode(const EntrySource& source, std::string_view name)
    : source_(source), name_(name) {}

PictureEntryDecode::~PictureEntryDecode() = default;

bool PictureEntryDecode::Continue(PictureDecoder::Clock::time_point deadline) {
    if (missing_) return true;
    if (!decoder_) {
        if ((reader_ = source_.OpenReader(name_))) {
            EntryReader* reader = reader_.get();
            decoder_ = std::make_unique<PictureDecoder>(
                [reader](uint8_t* out, size_t count) { return reader->Read(out, count); },
                size_t(reader->Size()));
        } else if ((bytes_ = source_.Load(name_, size_, 0))) {
            // Read as from a file, so that a large picture still comes a part at a time.
            decoder_ = std::make_unique<PictureDecoder>(
                [this](uint8_t* out, size_t count) {
                    const size_t n = std::min(count, size_ - position_);
                    std::memcpy(out, bytes_.get() + position_, n);
                    position_ += n;
                    return n;
                },
                size_);
        } else {
            missing_ = true;
            return true;
        }
    }
    return decoder_->Continue(deadline);
}

Picture PictureEntryDecode::Take(std::string* why) {
    if (missing_ || !decoder_) {
        if (why) *why = "no such entry";
        return nullptr;
    }
    Picture picture = decoder_->Take(why);
    decoder_.reset();
    reader_.reset();
    bytes_.reset();
    return picture;
}

Picture LoadPictureEntry(const EntrySource& source, std::string_view name, std::string* why) {
    PictureEntryDecode decode(source, name);
    decode.Continue(PictureDecoder::Clock::time_point::max());
    return decode.Take(why);
}

Picture LoadPicture(Engine& engine, std::string_view name) {
    if (!engine.archive) return nullptr;
    std::string why;
    Picture picture = LoadPictureEntry(*engine.archive, name, &why);
    // A nameless request is a tag without a source, which the checker reports itself.
    if (!picture && !name.empty()) ReportLoadFailure(engine, name, why);
    return picture;
}

ResourceSlot* FindResourceSlot(ResourceTable& table, std::string_view name) {
    for (ResourceSlot& slot : table) {
        if (!slot.handle) return nullptr;
        if (std::string_view(slot.name) == name) return &slot;
    }
    return nullptr;
}

Surface* AppendResourceSlot(ResourceTable& table, std::string_view name, Picture handle,
                            int32_t kind) {
    // A name that cannot be stored whole could never be found again.
    if (!handle || name.size() >= sizeof(ResourceSlot::name)) return nullptr;
    for (ResourceSlot& slot : table) {
        if (slot.handle) continue;
        slot.handle = std::move(handle);
        std::memcpy(slot.name, name.data(), name.size());
        slot.name[name.size()] = 0;
        slot.kind = kind;
        return slot.handle.get();
    }
    return nullptr;  // a full table records nothing more; the picture is decoded per use
}

namespace {

// The picture by name: from the table, else loaded (and recorded when possible). A
// picture that could not be recorded is handed back in `unrecorded`.
const Surface* FindOrLoad(Engine& engine, std::string_view name, ResourceTable* table,
                          Picture& unrecorded) {
    if (table) {
        if (ResourceSlot* slot = FindResourceSlot(*table, name)) return slot->handle.get();
    }
    Picture loaded = LoadPicture(engine, name);
    if (!loaded) return nullptr;
    if (table) {
        Surface* raw = loaded.get();
        // Append only takes the picture when it records it.
        bool room = false;
        for (const ResourceSlot& slot : *table) room = room || !slot.handle;
        if (room && name.size() < sizeof(ResourceSlot::name)) {
            AppendResourceSlot(*table, name, std::move(loaded), kResourcePicture);
            return raw;
        }
    }
    unrecorded = std::move(loaded);
    return unrecorded.get();
}

}  // namespace

int32_t DrawImageFrame(Engine& engine, Surface& target, int32_t x, int32_t y, int32_t frameCount,
                       int32_t frameNumber, std::string_view name, ResourceTable* table,
                       bool transparent, uint32_t transparentColour, const Surface* bitmap) {
    Picture unrecorded;
    const Surface* picture = bitmap ? bitmap : FindOrLoad(engine, name, table, unrecorded);
    if (!picture) return 0;
    if (frameCount <= 0) return 0;  // no frame width: nothing to draw
    const int32_t frameWidth = picture->width / frameCount;
    const int64_t sourceX = (int64_t{frameNumber} - 1) * frameWidth;
    if (sourceX < 0 || sourceX >= picture->width) return 1;  // a frame outside the strip
    const auto sx = static_cast<int32_t>(sourceX);
    if (transparent) {
        TransparentBlt(target, x, y, frameWidth, picture->height, *picture, sx, 0,
                       PixelFromScriptColour(transparentColour));
    } else {
        BitBlt(target, x, y, frameWidth, picture->height, *picture, sx, 0);
    }
    return 1;
}

bool GetImageSize(Engine& engine, std::string_view name, int32_t& width, int32_t& height,
                  ResourceTable* table) {
    Picture unrecorded;
    const Surface* picture = FindOrLoad(engine, name, table, unrecorded);
    width = picture ? picture->width : 0;
    height = picture ? picture->height : 0;
    return picture != nullptr;
}

}  // namespace kel
