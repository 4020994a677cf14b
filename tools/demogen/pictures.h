// Generated demo pictures: background, button strips, slides, page art.
#pragma once
#include <string>

namespace demogen {

// Writes every picture of the demo into folder; fontPath is a TrueType face
// used for the lettering. Returns false with a reason in error.
bool MakePictures(const std::string& folder, const std::string& fontPath, std::string& error);

}  // namespace demogen
