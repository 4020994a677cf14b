// Arbitrary bytes as every entry of a presentation, checked as kelpack check does: the
// reading pass over configuration, documents, scripts, effect texts and the decoders,
// then the page walk over every page the layout makes of it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "check/check.h"
#include "tests/support/entries.h"

using kel::testing::EchoSource;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    EchoSource source(data, size);
    // Names the scripts may use, so lookups, letter-case hints and notes all run.
    const std::vector<std::string> names = {"config.txt", "kel.txt", "end.txt", "Pics/A.png",
                                            "a.txt"};
    const kel::CheckReport report = kel::CheckPresentation(source, names);
    size_t total = 0;
    for (const kel::Finding& f : report.findings) total += kel::FormatFinding(f).size();
    return total == SIZE_MAX ? 1 : 0;
}
