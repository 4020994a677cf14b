/*
 * Answers font requests through fontconfig with a file path and a face index. Find asks for the
 * closest match to a family, while AnyFace lists the scalable faces and picks one by path order.
 * Both get their configuration from Config(), which loads it on the first request and keeps it
 * until the destructor; if the load gives null, both return nullopt.
 */
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include "platform/system.h"

namespace kel {

namespace {

// Wine's free faces (its "Tahoma" among them), which fontconfig does not list by itself.
constexpr const char* kWineFontFolder = "/usr/share/wine/fonts";

class FontconfigFonts final : public SystemFonts {
  public:
    ~FontconfigFonts() override {
        if (fc_) FcConfigDestroy(fc_);
    }

    std::optional<InstalledFont> Find(std::string_view family) override {
        FcConfig* fc = Config();
        if (!fc) return std::nullopt;
        FcPattern* pattern = FcPatternCreate();
        if (!pattern) return std::nullopt;
        // The view need not end in a null character, which fontconfig's string calls rely on, so a
        // terminated copy is made.
        const std::string name(family);
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        // FcFontMatch expects a pattern that has been through both steps: the configuration's own
        // rules first, then defaults for whatever is still unset.
        FcConfigSubstitute(fc, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        // This gives the nearest font, not only an exact one, so an unknown family usually still
        // yields a face.
        FcPattern* match = FcFontMatch(fc, pattern, &result);
        FcPatternDestroy(pattern);
        if (!match) return std::nullopt;
        std::optional<InstalledFont> found;
        FcChar8* file = nullptr;
        int index = 0;
        // The string belongs to `match`, so the result is built before that pattern is destroyed.
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            found = InstalledFont{reinterpret_cast<const char*>(file), nullptr, index};
        }
        FcPatternDestroy(match);
        return found;
    }

    // The first scalable face by file name, so the choice is the same at every start.
    std::optional<InstalledFont> AnyFace() override {
        FcConfig* fc = Config();
        if (!fc) return std::nullopt;
        FcPattern* pattern = FcPatternCreate();
        FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
        std::optional<InstalledFont> found;
        if (pattern && objects) {
            FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
            if (FcFontSet* set = FcFontList(fc, pattern, objects)) {
                for (int i = 0; i < set->nfont; ++i) {
                    FcChar8* file = nullptr;
                    int index = 0;
                    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) {
                        continue;
                    }
                    FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
                    const std::string path = reinterpret_cast<const char*>(file);
                    // Equal paths are settled by the lower index: faces 2 and 0 of one collection
                    // leave 0, whatever order fontconfig lists them in.
                    if (!found || path < found->path ||
                        (path == found->path && index < found->index)) {
                        found = InstalledFont{path, nullptr, index};
                    }
                }
                FcFontSetDestroy(set);
            }
        }
        // Either creation may have failed alone, so each object is released on its own check.
        if (objects) FcObjectSetDestroy(objects);
        if (pattern) FcPatternDestroy(pattern);
        return found;
    }

  private:
    FcConfig* Config() {
        if (!tried_) {
            // Set before loading, so a failed load is not repeated at each request.
            tried_ = true;
            fc_ = FcInitLoadConfigAndFonts();
            struct stat st {};
            if (fc_ && stat(kWineFontFolder, &st) == 0 && S_ISDIR(st.st_mode)) {
                FcConfigAppFontAddDir(fc_, reinterpret_cast<const FcChar8*>(kWineFontFolder));
            }
        }
        return fc_;
    }

    // Owned here and never made fontconfig's current configuration, so it is passed to each call
    // that takes one.
    FcConfig* fc_ = nullptr;
    bool tried_ = false;
};

}  // namespace

std::unique_ptr<SystemFonts> OpenSystemFonts() {
    return std::make_unique<FontconfigFonts>();
}

}  // namespace kel
