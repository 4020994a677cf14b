// The highlighting of the tag language, made from the tag table: a TextMate grammar (VS Code,
// and every editor that reads them) and a Vim syntax file. The files in editors/ are these.
#pragma once

#include <string>

namespace kel::lsp {

std::string TextMateGrammar();
std::string VimSyntax();

}  // namespace kel::lsp
