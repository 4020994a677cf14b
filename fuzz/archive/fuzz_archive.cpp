// Opens a data file or a bundle made of the input bytes and loads every entry.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/archive.h"

namespace {

// One in-memory file reused for every input; the archive reads it by name like any file.
int MemoryFile() {
    static const int fd = memfd_create("kel-fuzz-archive", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = MemoryFile();
    if (fd < 0 || ftruncate(fd, 0) != 0) abort();
    if (size > 0 && pwrite(fd, data, size, 0) != ssize_t(size)) abort();
    const std::string name = "/proc/self/fd/" + std::to_string(fd);

    kel::Archive archive;
    // Bundles too: the trailer, then the appended archive in place.
    if (!kel::OpenDataFile(archive, name)) return 0;
    for (const kel::ArchiveEntry& entry : archive.directory) {
        size_t loaded = 0;
        const std::unique_ptr<uint8_t[]> bytes = kel::LoadEntryData(archive, entry, loaded, 1);
        if (bytes && bytes[loaded] != 0) abort();

        const std::string stored(entry.name.data(), strnlen(entry.name.data(), entry.name.size()));
        size_t byName = 0;
        const std::unique_ptr<uint8_t[]> found = kel::LoadEntry(archive, stored, byName, 0);
        if (found && byName > 0) {
            volatile uint8_t last = found[byName - 1];
            (void)last;
        }
    }
    return 0;
}
