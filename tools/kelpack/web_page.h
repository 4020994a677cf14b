// The web forms of an invitation, made from a built web player (kel-web.js and
// kel-web.wasm): one page that carries player and data file gzipped in base64, or the
// page alone for a folder that holds the three files beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelpack {

struct WebPlayer {
    std::vector<uint8_t> script;  // kel-web.js
    std::vector<uint8_t> wasm;    // kel-web.wasm
};

inline constexpr const char* kWebScriptName = "kel-web.js";
inline constexpr const char* kWebWasmName = "kel-web.wasm";

// The player of a folder; none with a one-line reason when a file is missing or is
// not what the build makes.
std::optional<WebPlayer> ReadWebPlayer(const std::string& folder, std::string& error);

// The gzip stream of `bytes` at the best compression, with no time or system in its
// header, so the same input always gives the same bytes.
std::optional<std::vector<uint8_t>> Gzip(std::span<const uint8_t> bytes);

// Standard base64 with padding, one line.
std::string Base64(std::span<const uint8_t> bytes);

// The page carrying everything; none when compression fails.
std::optional<std::string> SingleFilePage(const WebPlayer& player, std::span<const uint8_t> data);

// The page of the folder form, which fetches the player and kel.dat beside it.
std::string SitePage();

}  // namespace kelpack
