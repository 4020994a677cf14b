// A video module of another build: its table is of the next interface.
#include "video/video_module.h"

namespace {

KelVideoModule OtherTable() {
    KelVideoModule table{};
    table.version = kKelVideoInterface + 1;
    table.size = sizeof table;
    return table;
}

const KelVideoModule kModule = OtherTable();

}  // namespace

extern "C" __attribute__((visibility("default"))) const KelVideoModule* kel_video_module() {
    return &kModule;
}
