// The installed fonts of a player that has no system to ask (the web): the faces it
// carries, "Tahoma" for its own family and the fallback for every other, as
// fontconfig answers on Linux.
#include <cstring>

#include "platform/system.h"

namespace kel {

extern const uint8_t kCarriedFont_tahoma[];
extern const size_t kCarriedFont_tahoma_size;
extern const uint8_t kCarriedFont_fallback[];
extern const size_t kCarriedFont_fallback_size;

namespace {

bool SameAsciiName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

class CarriedFonts final : public SystemFonts {
  public:
    std::optional<InstalledFont> Find(std::string_view family) override {
        if (SameAsciiName(family, "Tahoma"))
            return Face(tahoma_, kCarriedFont_tahoma, kCarriedFont_tahoma_size);
        return AnyFace();
    }
    std::optional<InstalledFont> AnyFace() override {
        return Face(fallback_, kCarriedFont_fallback, kCarriedFont_fallback_size);
    }

  private:
    // The bytes are copied once, at the first request for the face.
    static InstalledFont Face(std::shared_ptr<const std::vector<uint8_t>>& held,
                              const uint8_t* bytes, size_t size) {
        if (!held) held = std::make_shared<const std::vector<uint8_t>>(bytes, bytes + size);
        return InstalledFont{"", held, 0};
    }

    std::shared_ptr<const std::vector<uint8_t>> tahoma_;
    std::shared_ptr<const std::vector<uint8_t>> fallback_;
};

}  // namespace

std::unique_ptr<SystemFonts> OpenSystemFonts() {
    return std::make_unique<CarriedFonts>();
}

}  // namespace kel
