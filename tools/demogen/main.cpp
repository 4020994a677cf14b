// demogen: writes the generated assets of the bundled demo into a folder.
#include <cstdio>
#include <filesystem>
#include <string>

#include "music.h"
#include "pictures.h"
#include "png.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: demogen OUTPUT-FOLDER FONT.ttf\n");
        return 1;
    }
    const std::string folder = argv[1];
    // With an error code the call reports failure instead of throwing. Folders that already exist
    // are no error, so the tool can run again over its own output.
    std::error_code ec;
    for (const char* sub : {"", "/buttons", "/slides", "/art", "/music"}) {
        std::filesystem::create_directories(folder + sub, ec);
        if (ec) {
            std::fprintf(stderr, "demogen: cannot create %s%s: %s\n", folder.c_str(), sub,
                         ec.message().c_str());
            return 1;
        }
    }
    std::string error;
    // Needs the subfolders made above, since the picture names contain them.
    if (!demogen::MakePictures(folder, argv[2], error)) {
        std::fprintf(stderr, "demogen: %s\n", error.c_str());
        return 1;
    }
    const std::vector<uint8_t> module = demogen::MakeTrackerModule();
    FILE* f = std::fopen((folder + "/music/harbour.mod").c_str(), "wb");
    // A failed open stops the test before fwrite. The result of fclose counts too, because
    // buffered bytes may reach the disk only then.
    if (!f || std::fwrite(module.data(), 1, module.size(), f) != module.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "demogen: cannot write music/harbour.mod\n");
        return 1;
    }
    // Shared by the synthesis and the WAV header, which must agree or the pitch shifts. Sixteen
    // seconds hold two rounds of four two-second chords.
    constexpr int kRate = 44100;
    if (!demogen::WriteWavMono16(folder + "/music/pad.wav", demogen::MakePadTune(kRate, 16),
                                 kRate)) {
        std::fprintf(stderr, "demogen: cannot write music/pad.wav\n");
        return 1;
    }
    return 0;
}
