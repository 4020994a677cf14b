// Arbitrary script text through every tag reader, at every '<' and every line.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tag/tag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    // The readers are handed bare pointers without a length, so this added zero is what ends the
    // text. It sits at end, which is why a result equal to end is accepted and one beyond it
    // traps.
    text.push_back(0);
    const char* const begin = text.data();
    const char* const end = begin + size;

    static const char* const kNames[] = {"x", "text", "color", "abs", "INC", "src"};
    static const kel::AttributeKind kKinds[] = {
        kel::AttributeKind::Integer, kel::AttributeKind::Colour, kel::AttributeKind::String,
        kel::AttributeKind::Flag};
    kel::LastString last;
    for (const char* p = begin; p < end; ++p) {
        if (*p != '<') continue;
        kel::LookupCommand(p);
        for (const char* name : kNames) {
            for (kel::AttributeKind kind : kKinds) kel::ReadAttribute(p, name, -1, kind, last);
        }
        if (kel::SkipTag(p) > end) __builtin_trap();
    }
    // Stops at the first zero byte, so text after an embedded zero is walked by the '<' loop
    // alone. A next that did not move past line would repeat forever, hence the trap.
    for (const char* line = begin; *line;) {
        const char* next = kel::SkipLine(line);
        if (next <= line || next > end) __builtin_trap();
        if (line + kel::LineLength(line) > end) __builtin_trap();
        char token[kel::kTokenCapacity];
        if (kel::ReadToken(line, token) > end) __builtin_trap();
        line = next;
    }
    return 0;
}
