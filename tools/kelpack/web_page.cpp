/*
 * Checks and loads a built player from disk, then produces HTML from a template linked into the
 * program. For the single page, script, wasm and data each go through Gzip, then Base64 inside
 * Part, and the joined elements replace the mark in a copy of the template. The folder form takes
 * the mark out instead and embeds nothing. Failures travel as empty optionals, and only
 * ReadWebPlayer adds a text reason.
 */
#include "web_page.h"

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/system.h"

namespace kel {
extern const uint8_t kWebPageTemplate[];
extern const size_t kWebPageTemplate_size;
}  // namespace kel

namespace kelpack {

namespace {

constexpr std::string_view kPartsMark = "<!--kel-parts-->";

// The error_code overload makes a missing path or a directory yield nullopt instead of throwing.
// An empty file still succeeds, with an empty vector.
std::optional<std::vector<uint8_t>> ReadFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::string_view Template() {
    return {reinterpret_cast<const char*>(kel::kWebPageTemplate), kel::kWebPageTemplate_size};
}

// The octet-stream type keeps the browser from running the element as a script. Base64 has no '<',
// so the payload cannot close the element early; id and name are inserted unescaped and must be
// plain text.
std::string Part(const char* id, const char* name, std::span<const uint8_t> gzipped) {
    return std::string("<script type=\"application/octet-stream\" id=\"") + id + "\" data-name=\"" +
           name + "\">" + Base64(gzipped) + "</script>\n";
}

}  // namespace

std::optional<WebPlayer> ReadWebPlayer(const std::string& folder, std::string& error) {
    const std::filesystem::path root = kel::PathFromUtf8(folder);
    WebPlayer player;
    std::optional<std::vector<uint8_t>> script = ReadFile(root / kWebScriptName);
    std::optional<std::vector<uint8_t>> wasm = ReadFile(root / kWebWasmName);
    if (!script || !wasm) {
        error = "no web player in " + folder + " (it needs " + kWebScriptName + " and " +
                kWebWasmName + ")";
        return std::nullopt;
    }
    constexpr uint8_t kWasmMagic[4] = {0, 'a', 's', 'm'};
    const std::string_view text(reinterpret_cast<const char*>(script->data()), script->size());
    // The size test comes first so that memcmp never reads past a short file.
    if (wasm->size() < 8 || std::memcmp(wasm->data(), kWasmMagic, 4) != 0 ||
        text.find("KelPlayer") == std::string_view::npos) {
        error = "not a web player: " + folder;
        return std::nullopt;
    }
    player.script = std::move(*script);
    player.wasm = std::move(*wasm);
    return player;
}

std::optional<std::vector<uint8_t>> Gzip(std::span<const uint8_t> bytes) {
    z_stream stream{};
    // 15 + 16: a gzip wrapper around the deflate stream.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return std::nullopt;
    }
    // deflateSetHeader keeps only a pointer, so header must live until deflate has written it. Its
    // zeroed time field means no timestamp.
    gz_header header{};
    header.os = 255;  // unknown: the same bytes whichever system packs
    deflateSetHeader(&stream, &header);
    // The whole output must fit, because deflate is called just once with Z_FINISH; any status but
    // Z_STREAM_END counts as failure.
    std::vector<uint8_t> out(deflateBound(&stream, uLong(bytes.size())) + 64);
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = uInt(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    const size_t written = stream.total_out;
    deflateEnd(&stream);
    if (status != Z_STREAM_END) return std::nullopt;
    out.resize(written);
    return out;
}

std::string Base64(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        // v holds 24 bits, so the top digit needs no mask.
        out += kDigits[v >> 18];
        out += kDigits[v >> 12 & 63];
        out += kDigits[v >> 6 & 63];
        out += kDigits[v & 63];
    }
    // One or two bytes are left, padded with zero bits: 4D gives "TQ==", and 4D 61 gives "TWE=".
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const uint32_t v = uint32_t(bytes[i]) << 16 | (two ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += kDigits[v >> 18];
        out += kDigits[v >> 12 & 63];
        out += two ? kDigits[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> SingleFilePage(const WebPlayer& player, std::span<const uint8_t> data) {
    const std::optional<std::vector<uint8_t>> script = Gzip(player.script);
    const std::optional<std::vector<uint8_t>> wasm = Gzip(player.wasm);
    const std::optional<std::vector<uint8_t>> packed = Gzip(data);
    if (!script || !wasm || !packed) return std::nullopt;
    const std::string parts = Part("kel-program", kWebScriptName, *script) +
                              Part("kel-wasm", kWebWasmName, *wasm) +
                              Part("kel-data", "kel.dat", *packed);
    std::string page(Template());
    const size_t mark = page.find(kPartsMark);
    // Without the mark there is nowhere to put the parts, so this fails, whereas SitePage returns
    // the template unchanged.
    if (mark == std::string::npos) return std::nullopt;
    page.replace(mark, kPartsMark.size(), parts);
    return page;
}

std::string SitePage() {
    std::string page(Template());
    const size_t mark = page.find(kPartsMark);
    // Also removes the one character that follows the mark.
    if (mark != std::string::npos) page.erase(mark, kPartsMark.size() + 1);
    return page;
}

}  // namespace kelpack
