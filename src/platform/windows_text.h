// Text at the edge of the Windows interfaces, for the Windows sources of this folder:
// the engine's strings are UTF-8, the system's are UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace kel {

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
// The last system error as a sentence, for messages.
std::string LastErrorText();

}  // namespace kel
