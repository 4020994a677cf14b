// The rule an entry name keeps to become a file inside a folder, the same on every
// system so that an archive extracts on all of them or on none: '/' and '\' both
// separate parts; no absolute or drive-qualified name, no empty, "." or ".." part, no
// part Windows would change or read as a device, a stream or a short name; and no two
// names that a folder may take for one (letter case, composed or decomposed accents),
// nor a name that is a file and a folder at once.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kel {

// Why `name` cannot be a file inside a folder on some system, or none.
std::optional<std::string> UnsafeEntryName(std::string_view name);

// The name as a folder that ignores letter case and Unicode normalisation sees it:
// parts joined by '/', each case-folded and decomposed (bytes that are not UTF-8 count as
// one U+FFFD, as Windows reads them).
std::string FoldedEntryName(std::string_view name);

// The name for a message of one line: control characters (a newline, an escape
// sequence), C1 controls written in UTF-8 and bytes that are not UTF-8 shown as \xNN
// instead.
std::string PrintableName(std::string_view name);

// How a name would merge with an earlier one: "differs only in letter case, accent
// encoding or bytes that are not UTF-8 from", "is a file and also a folder of", "lies in
// a folder that is the file".
struct NameClash {
    std::string how;
    size_t index = 0;  // the earlier name's
    std::string name;
};

// The names of an archive in directory order, checked against each other.
class EntryNameSet {
  public:
    // How `name` (entry `index`, itself safe and not an exact repeat of an earlier name)
    // would merge with an earlier name, or none; the name joins the set either way.
    std::optional<NameClash> Add(std::string_view name, size_t index);

  private:
    struct Seen {
        size_t index;
        std::string name;
    };
    std::map<std::string, Seen> files_;    // by folded name
    std::map<std::string, Seen> folders_;  // every folded folder on the way to a file
};

}  // namespace kel
