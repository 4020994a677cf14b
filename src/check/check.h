// Authoring checks: every entry of a presentation read the way the player reads it
// (the same tag reader, entry lookup, decoders and page layout), and every mistake an
// author could make named at its place, GCC style, so editors can jump to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kel {

class EntrySource;
class SystemFonts;
struct Archive;
struct PictureCache;

enum class Severity : uint8_t { Error, Warning, Note };

struct Finding {
    std::string entry;   // the entry as the folder or data file names it; empty: the whole
    int32_t line = 0;    // from 1; 0: the entry as a whole
    int32_t column = 0;  // from 1, in bytes
    Severity severity = Severity::Error;
    std::string message;
};

// Where each page of a document begins, as the layout finds them (line and column as in
// a finding; the message is empty).
struct DocumentPages {
    std::string entry;
    std::vector<Finding> starts;
};

struct CheckReport {
    std::vector<Finding> findings;     // in the order a reader meets them, entry by entry
    std::vector<DocumentPages> pages;  // of every document the walk laid out
    int32_t errors = 0;
    int32_t warnings = 0;
    int32_t notes = 0;
    int32_t entriesRead = 0;
};

// Checks the presentation whose entries `source` serves; `names` are the entries it
// holds as stored (a folder's relative paths in their own letter case, or a data file's
// directory), used for letter-case hints and the list of entries nothing reaches.
using SystemFontsFactory = std::function<std::unique_ptr<SystemFonts>()>;
struct CheckOptions {
    // The installed fonts faces are looked up in; none: the system's own.
    SystemFontsFactory systemFonts;
    // Pictures kept from the last check of the same entries (a language server checks at
    // every change), pruned to this check's; none: every picture is decoded.
    PictureCache* pictures = nullptr;
};
CheckReport CheckPresentation(EntrySource& source, const std::vector<std::string>& names,
                              const CheckOptions& options = {});

// A folder's entries as kelpack would store them, in their own letter case, without
// what kelpack leaves out; sorted.
std::vector<std::string> FolderEntryNames(const std::string& folder);
// A data file's directory names, in directory order.
std::vector<std::string> ArchiveEntryNames(const Archive& archive);

// "entry:line:column: error: message" (without line and column for a whole entry), on
// one line: control characters in names show as \xNN.
std::string FormatFinding(const Finding& finding);
// "2 errors, 1 warning, 3 notes in 14 entries" or "no errors or warnings in 14 entries".
std::string SummaryLine(const CheckReport& report);

}  // namespace kel
