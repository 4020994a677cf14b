// The tag language: tokens, command words, attributes and the small position
// scanners every reader of script text uses. Texts are zero-terminated; no
// reader ever moves past the terminating zero.
#pragma once

#include <cstdint>

namespace kel {

// Every token buffer holds 63 bytes and a terminator.
constexpr int kTokenCapacity = 64;
constexpr int kLastStringSize = 128;

enum class AttributeKind : int32_t { Integer = 1, Colour = 2, String = 3, Flag = 4 };

// Command codes are positions in the command table, 1..22; 0 is no command.
enum CommandCode : int32_t {
    kNoCommand = 0,
    kFont = 1,
    kButton,
    kImage,
    kArticle,
    kSetPos,
    kNextPage,
    kCText,
    kBackground,
    kStatus,
    kSetPageBorders,
    kPlayMp3,
    kScroll,
    kPlayAhx,
    kJumpy,
    kAddFont,
    kSlideshow,
    kSetEngine,
    kScript,
    kPause,
    kTime,
    kCls,
    kPlayMod,
};
constexpr int kCommandCount = 22;

// Told every attribute a reader asks for; tests hold the readers to the tag table with it.
struct AttributeWatch {
    virtual void Asked(const char* name, AttributeKind kind, int32_t defaultValue) = 0;

  protected:
    ~AttributeWatch() = default;
};

// The buffer every string-kind attribute read overwrites, and the reads' watch, if any.
struct LastString {
    char text[kLastStringSize] = {};
    AttributeWatch* watch = nullptr;
};

// Reads one token from `position` into `buffer`; returns the position of the
// byte that ended it, which is not consumed.
const char* ReadToken(const char* position, char (&buffer)[kTokenCapacity]);

// The command code of the tag whose '<' is at `tagStart`, or 0.
int32_t LookupCommand(const char* tagStart);

// The named attribute of the tag at `tagStart`, read by `kind`, or
// `defaultValue` when absent. String values land in `lastString`.
int32_t ReadAttribute(const char* tagStart, const char* name, int32_t defaultValue,
                      AttributeKind kind, LastString& lastString);

// Hexadecimal as written (RRGGBB); upper-cases the token in place.
uint32_t ParseHexColour(char* token);

// Signed 32-bit decimal with the usual atoi rules.
int32_t ParseInteger(const char* token);

const char* SkipTag(const char* position);
const char* SkipLine(const char* position);
int32_t LineLength(const char* position);

}  // namespace kel
