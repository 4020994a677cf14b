// ahxgen [-o] FILE.ahx: writes the demo's AHX tune.
#include <cstdio>
#include <cstring>
#include <string>

#include "song.h"

// Takes one output name, bare or after -o, builds the tune in memory with MakeDemoTune and writes
// it in one go; a second name or an unknown option gives the usage line and status 1.
int main(int argc, char** argv) {
    std::string out;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc && out.empty()) {
            out = argv[++i];
        } else if (argv[i][0] != '-' && out.empty()) {
            out = argv[i];
        } else {
            std::fprintf(stderr, "usage: ahxgen [-o] FILE.ahx\n");
            return 1;
        }
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: ahxgen [-o] FILE.ahx\n");
        return 1;
    }
    const std::vector<uint8_t> bytes = kel::MakeDemoTune();
    std::FILE* f = std::fopen(out.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "ahxgen: cannot write %s\n", out.c_str());
        return 1;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the test so that the file is closed even after a short write. Its own
    // result counts too, because buffered bytes may fail to reach the disk until then.
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "ahxgen: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
