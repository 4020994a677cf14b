#include <windows.h>

#include <memory>
#include <vector>

#include "platform/system.h"
#include "platform/windows_text.h"

namespace kel {

namespace {

constexpr const wchar_t* kFontList = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
constexpr const wchar_t* kSubstitutes =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes";
// What GDI falls back to for a family nobody has, in this order.
constexpr const char* kFallbackFamilies[] = {"Tahoma", "Arial", "Microsoft Sans Serif"};

// One value of the registry's font list: "Tahoma Bold (TrueType)" = "tahomabd.ttf", or
// for a collection "Cambria & Cambria Math (TrueType)" = "cambria.ttc".
struct ListedFont {
    std::vector<std::string> faces;  // the names before the kind, one per face
    std::string path;
};

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::vector<std::string> FaceNames(std::string name) {
    const size_t kind = name.rfind(" (");
    if (kind != std::string::npos) name.resize(kind);
    std::vector<std::string> faces;
    size_t start = 0;
    for (;;) {
        const size_t amp = name.find(" & ", start);
        faces.push_back(
            name.substr(start, amp == std::string::npos ? std::string::npos : amp - start));
        if (amp == std::string::npos) break;
        start = amp + 3;
    }
    return faces;
}

std::wstring FontsFolder() {
    std::wstring windows(MAX_PATH, L'\0');
    const UINT n = GetWindowsDirectoryW(windows.data(), UINT(windows.size()));
    if (n == 0 || n >= windows.size()) return L"C:\\Windows\\Fonts";
    windows.resize(n);
    return windows + L"\\Fonts";
}

// Every string value of one registry key, as (name, data) pairs.
std::vector<std::pair<std::wstring, std::wstring>> ReadValues(HKEY root, const wchar_t* key) {
    std::vector<std::pair<std::wstring, std::wstring>> values;
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return values;
    for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        DWORD nameLength = DWORD(std::size(name));
        BYTE data[2048];
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG status =
            RegEnumValueW(handle, i, name, &nameLength, nullptr, &type, data, &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
        std::wstring text(reinterpret_cast<const wchar_t*>(data), dataSize / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        values.emplace_back(std::wstring(name, nameLength), text);
    }
    RegCloseKey(handle);
    return values;
}

// The font file GDI draws a family with, when GDI itself has that family (Wine's own
// faces, Tahoma among them, are known to GDI but absent from the registry's list); or
// with `substitute`, whatever face GDI picks for it (an empty family: its default).
std::optional<InstalledFont> FontFromGdi(std::string_view family, bool substitute = false) {
    LOGFONTW request{};
    const std::wstring wide = WideFromUtf8(family);
    if ((wide.empty() && !substitute) || wide.size() >= LF_FACESIZE) return std::nullopt;
    wide.copy(request.lfFaceName, wide.size());
    request.lfHeight = -16;
    request.lfCharSet = DEFAULT_CHARSET;
    request.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return std::nullopt;
    HFONT font = CreateFontIndirectW(&request);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    std::optional<InstalledFont> found;
    wchar_t face[LF_FACESIZE] = {};
    // GDI answers every request with some face: only the family asked for counts here,
    // unless any will do.
    if (font && GetTextFaceW(dc, LF_FACESIZE, face) > 0 &&
        (substitute || SameName(Utf8FromWide(face), family))) {
        constexpr DWORD kCollection = 0x66637474;  // 'ttcf': the whole collection file
        DWORD table = kCollection;
        DWORD size = GetFontData(dc, table, 0, nullptr, 0);
        if (size == GDI_ERROR) {
            table = 0;  // a single font file
            size = GetFontData(dc, table, 0, nullptr, 0);
        }
        if (size != GDI_ERROR && size > 0) {
            auto bytes = std::make_shared<std::vector<uint8_t>>(size);
            if (GetFontData(dc, table, 0, bytes->data(), size) == size) {
                // Which face of a collection GDI picked is not told; the first is Regular.
                found = InstalledFont{"", std::move(bytes), 0};
            }
        }
    }
    if (old) SelectObject(dc, old);
    if (font) DeleteObject(font);
    DeleteDC(dc);
    return found;
}

class RegistryFonts final : public SystemFonts {
  public:
    std::optional<InstalledFont> Find(std::string_view family) override {
        if (!loaded_) Load();
        if (std::optional<InstalledFont> found = Lookup(family)) return found;
        for (const auto& [from, to] : substitutes_) {
            if (SameName(from, family)) {
                if (std::optional<InstalledFont> found = Lookup(to)) return found;
            }
        }
        for (const char* fallback : kFallbackFamilies) {
            if (std::optional<InstalledFont> found = Lookup(fallback)) return found;
        }
        return FontFromGdi(family, true);
    }

    std::optional<InstalledFont> AnyFace() override {
        if (!loaded_) Load();
        if (std::optional<InstalledFont> found = FontFromGdi("", true)) return found;
        for (const ListedFont& font : fonts_) {
            if (GetFileAttributesW(WideFromUtf8(font.path).c_str()) != INVALID_FILE_ATTRIBUTES) {
                return InstalledFont{font.path, nullptr, 0};
            }
        }
        return std::nullopt;
    }

  private:
    std::optional<InstalledFont> Lookup(std::string_view family) const {
        for (const ListedFont& font : fonts_) {
            for (size_t i = 0; i < font.faces.size(); ++i) {
                if (SameName(font.faces[i], family)) {
                    return InstalledFont{font.path, nullptr, int32_t(i)};
                }
            }
        }
        return FontFromGdi(family);
    }

    void Load() {
        loaded_ = true;
        const std::wstring folder = FontsFolder();
        // The user's own fonts first: they are listed with whole paths.
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            for (const auto& [name, file] : ReadValues(root, kFontList)) {
                const bool whole = file.size() > 2 && (file[1] == L':' || file[0] == L'\\');
                fonts_.push_back({FaceNames(Utf8FromWide(name)),
                                  Utf8FromWide(whole ? file : folder + L"\\" + file)});
            }
        }
        for (const auto& [from, to] : ReadValues(HKEY_LOCAL_MACHINE, kSubstitutes)) {
            std::string target = Utf8FromWide(to);
            if (const size_t comma = target.find(','); comma != std::string::npos) {
                target.resize(comma);  // "Tahoma,0": the character set is not ours to pick
            }
            substitutes_.emplace_back(Utf8FromWide(from), target);
        }
    }

    bool loaded_ = false;
    std::vector<ListedFont> fonts_;
    std::vector<std::pair<std::string, std::string>> substitutes_;
};

}  // namespace

std::unique_ptr<SystemFonts> OpenSystemFonts() {
    return std::make_unique<RegistryFonts>();
}

}  // namespace kel
