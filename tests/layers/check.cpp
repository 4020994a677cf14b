#include "check/check.h"
#include "archive/archive.h"

int main() {
    // An empty folder: both fixed entries are reported missing.
    kel::FolderSource source("");
    const kel::CheckReport report = kel::CheckPresentation(source, {});
    return report.errors == 2 ? 0 : 1;
}
