/*
 * Exits 0 when opening an archive that does not exist yields nullptr.
 */
#include "archive/archive.h"

int main() {
    return kel::OpenArchiveSource("no such data file") == nullptr ? 0 : 1;
}
