#include "render/image.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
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

namespace {

// What tells one version of an entry's bytes from another, read a part at a time so that a
// large plain entry is never held whole; nothing when the entry cannot be read.
std::optional<uint64_t> Fingerprint(const EntrySource& source, std::string_view name,
                                    size_t& size) {
    constexpr uint64_t kMix = 0x100000001b3ull;
    uint64_t print = 0xcbf29ce484222325ull;
    const auto add = [&print](const uint8_t* bytes, size_t count) {
        print =
            (print ^ std::hash<std::string_view>{}({reinterpret_cast<const char*>(bytes), count})) *
            kMix;
    };
    if (const std::unique_ptr<EntryReader> reader = source.OpenReader(name)) {
        size = size_t(reader->Size());
        std::vector<uint8_t> chunk(64 * 1024);
        for (size_t n; (n = reader->Read(chunk.data(), chunk.size())) > 0;) add(chunk.data(), n);
        return print;
    }
    const std::unique_ptr<uint8_t[]> bytes = source.Load(name, size, 0);
    if (!bytes) return std::nullopt;
    add(bytes.get(), size);
    return print;
}

}  // namespace

SharedPicture CachedPictureEntry(PictureCache* cache, const EntrySource& source,
                                 std::string_view name, std::string* why) {
    if (!cache) return SharedPicture(LoadPictureEntry(source, name, why));
    size_t size = 0;
    const std::optional<uint64_t> print = Fingerprint(source, name, size);
    if (!print) return SharedPicture(LoadPictureEntry(source, name, why));  // says why
    PictureCache::Held& held = cache->byName[std::string(name)];
    if (held.askedIn == 0 || held.fingerprint != *print || held.size != size) {
        held.why.clear();
        held.picture = SharedPicture(LoadPictureEntry(source, name, &held.why));
        held.fingerprint = *print;
        held.size = size;
    }
    held.askedIn = cache->round + 1;
    if (why) *why = held.why;
    return held.picture;
}

void PrunePictureCache(PictureCache& cache) {
    ++cache.round;
    std::erase_if(cache.byName,
                  [&cache](const auto& item) { return item.second.askedIn != cache.round; });
}

namespace {

// The engine's decode of `name`, through its cache when it has one; a failure is reported.
SharedPicture DecodeShared(Engine& engine, std::string_view name) {
    if (!engine.pictureCache) return SharedPicture(LoadPicture(engine, name));
    if (!engine.archive) return nullptr;
    std::string why;
    SharedPicture picture = CachedPictureEntry(engine.pictureCache, *engine.archive, name, &why);
    // A nameless request is a tag without a source, which the checker reports itself.
    if (!picture && !name.empty()) ReportLoadFailure(engine, name, why);
    return picture;
}

}  // namespace

Picture LoadPicture(Engine& engine, std::string_view name) {
    if (!engine.archive) return nullptr;
    if (engine.pictureCache) {
        // Callers may change what they get: theirs is a copy.
        const SharedPicture held = DecodeShared(engine, name);
        return held ? std::make_unique<Surface>(*held) : nullptr;
    }
    std::string why;
    Picture picture = LoadPictureEntry(*engine.archive, name, &why);
    // A nameless request is a tag without a source, which the checker reports itself.
    if (!picture && !name.empty()) ReportLoadFailure(engine, name, why);
    return picture;
}

SharedPicture SharedPictureOf(Engine& engine, std::string_view name) {
    PictureStore& store = engine.pictures;
    const std::optional<std::string> entry = LookupName(name);
    if (!entry) return SharedPicture(LoadPicture(engine, name));  // found nowhere: reported
    const auto found = store.byEntry.find(*entry);
    if (found != store.byEntry.end()) {
        if (SharedPicture held = found->second.lock()) return held;
    }
    const uint64_t frees = store.memory->frees.load();
    if (store.refusedAtFrees != frees) {
        store.refused.clear();
        store.refusedAtFrees = frees;
    }
    if (store.refused.count(*entry)) return nullptr;
    const SharedPicture decoded = DecodeShared(engine, name);
    if (!decoded) return nullptr;
    const int64_t bytes = int64_t(decoded->pixels.size() * sizeof(uint32_t));
    const int64_t held = store.memory->bytes.load();
    if (held + bytes > store.budget) {
        store.refused.insert(*entry);
        constexpr int64_t kMiB = int64_t{1} << 20;
        store.lastRefusal = "not shown: with it the pictures held at once would take " +
                            std::to_string((held + bytes + kMiB - 1) / kMiB) + " MB, past the " +
                            std::to_string(store.budget / kMiB) + " MB they may take";
        ++store.refusals;
        ReportLoadFailure(engine, name, store.lastRefusal);
        return nullptr;
    }
    store.memory->bytes += bytes;
    // The picture goes with the last holder; what it took of the budget goes with this handle.
    SharedPicture shared(decoded.get(),
                         [memory = store.memory, bytes, keep = decoded](const Surface*) mutable {
                             keep.reset();
                             memory->bytes -= bytes;
                             ++memory->frees;
                         });
    // Entries whose pictures are gone are dropped as new ones come, so the map stays as
    // small as what is held.
    std::erase_if(store.byEntry, [](const auto& item) { return item.second.expired(); });
    store.byEntry.insert_or_assign(*entry, shared);
    return shared;
}

ResourceSlot* FindResourceSlot(ResourceTable& table, std::string_view name) {
    for (ResourceSlot& slot : table) {
        if (!slot.handle) return nullptr;
        if (std::string_view(slot.name) == name) return &slot;
    }
    return nullptr;
}

const Surface* AppendResourceSlot(ResourceTable& table, std::string_view name, SharedPicture handle,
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

// The picture by name: from the table, else shared or loaded (and recorded when
// possible). A picture that could not be recorded is handed back in `unrecorded`.
const Surface* FindOrLoad(Engine& engine, std::string_view name, ResourceTable* table,
                          SharedPicture& unrecorded) {
    if (table) {
        if (ResourceSlot* slot = FindResourceSlot(*table, name)) return slot->handle.get();
    }
    SharedPicture picture = SharedPictureOf(engine, name);
    if (!picture) return nullptr;
    if (table) {
        if (const Surface* recorded = AppendResourceSlot(*table, name, picture, kResourcePicture))
            return recorded;
    }
    unrecorded = std::move(picture);
    return unrecorded.get();
}

}  // namespace

int32_t DrawImageFrame(Engine& engine, Surface& target, int32_t x, int32_t y, int32_t frameCount,
                       int32_t frameNumber, std::string_view name, ResourceTable* table,
                       bool transparent, uint32_t transparentColour, const Surface* bitmap) {
    SharedPicture unrecorded;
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
    SharedPicture unrecorded;
    const Surface* picture = FindOrLoad(engine, name, table, unrecorded);
    width = picture ? picture->width : 0;
    height = picture ? picture->height : 0;
    return picture != nullptr;
}

}  // namespace kel
