// Arbitrary document text laid out on a small page: fresh and forced passes, page
// turns, the button pass and both face passes. Every entry the text names is one
// small picture, so IMAGE floats, hotspots and picture buttons all take part.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "engine/engine.h"
#include "frame/layout.h"
#include "gfx/surface.h"
#include "platform/platform.h"
#include "render/buttonfaces.h"
#include "script/buttons.h"
#include "script/document.h"
#include "tests/support/entries.h"

namespace {

// Every name is the same small grey picture.
class PictureSource final : public kel::EntrySource {
  public:
    PictureSource() : bytes_(kel::testing::SolidBmp(24, 16, 0x808080)) {}
    std::unique_ptr<uint8_t[]> Load(std::string_view, size_t& size,
                                    size_t extraBytes) const override {
        auto out = std::make_unique<uint8_t[]>(bytes_.size() + extraBytes);
        std::memcpy(out.get(), bytes_.data(), bytes_.size());
        if (extraBytes) out[bytes_.size()] = 0;
        size = bytes_.size();
        return out;
    }

  private:
    std::string bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    kel::HeadlessPlatform platform;
    PictureSource source;
    auto engine = std::make_unique<kel::Engine>(&platform, &source);
    kel::Engine& e = *engine;
    e.pageArea.window = {8, 8, 128, 88};
    e.pageArea.page = {0, 0, 120, 80};
    e.pageSurface = kel::CreateDibSurface(120, 80);
    e.backgroundSurface = kel::CreateDibSurface(160, 100);  // the window corner the page lies in
    e.effectFlags = kel::kEffectText;
    kel::CreateButton(e, "<BUTTON x=0 y=0 sizex=20 sizey=10 text=G class=1 q=1 key=39>",
                      *e.globalResources);
    e.firstPageButton = e.buttonCount;

    auto text = std::make_unique<uint8_t[]>(size + 1);
    if (size) std::memcpy(text.get(), data, size);
    text[size] = 0;
    // Read as the loader reads it: UTF-8 when the bytes are, its words then by code point.
    const kel::TextEncoding encoding = kel::DetectEncoding(
        reinterpret_cast<const char*>(text.get()), strnlen(kel::TextOf(text), size));
    if (!kel::PushDocument(e, "doc.txt", std::move(text), 0, encoding)) return 0;

    for (int page = 0; page < 4 && kel::CurrentDocument(e) != nullptr; ++page) {
        for (int pass = 0; pass < 3; ++pass) {
            kel::LayoutPage(e, pass > 0);
            kel::DrawButtonFaces(e, true, true);
            kel::DrawButtonFaces(e, false, pass > 0);
        }
        e.mousePosition = {static_cast<int32_t>(10 + 25 * page), 40};
        e.clickState = 1;
        kel::HandleButtons(e);
        kel::AnimateButtons(e);
        if (!kel::NextPage(e)) break;
    }
    kel::PopAllDocuments(e);
    return 0;
}
