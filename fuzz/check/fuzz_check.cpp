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

namespace {

class EchoSource final : public kel::EntrySource {
  public:
    EchoSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    std::unique_ptr<uint8_t[]> Load(std::string_view, size_t& size,
                                    size_t extraBytes) const override {
        auto bytes = std::make_unique<uint8_t[]>(size_ + extraBytes);
        if (size_) std::memcpy(bytes.get(), data_, size_);
        if (extraBytes) bytes[size_] = 0;
        size = size_;
        return bytes;
    }

  private:
    const uint8_t* data_;
    size_t size_;
};

}  // namespace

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
