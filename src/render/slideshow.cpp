// Placeholder until the slideshow lands.
#include "render/slideshow.h"

namespace kel {

void DrawSlideshow(Engine&) {}

}  // namespace kel
