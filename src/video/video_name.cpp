/*
 * Chooses a video container from a path's extension, ignoring case, and gives nullopt for an
 * extension it does not list.
 */
#include <algorithm>
#include <cctype>

#include "video/video.h"

namespace kel {

std::optional<VideoContainer> VideoContainerFromName(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // A name whose only dot comes first has no extension: ".mp4" gives nullopt, while
    // "a.b/clip.MP4" gives Mp4.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (extension == "mp4") return VideoContainer::Mp4;
    if (extension == "webm") return VideoContainer::WebM;
    if (extension == "mkv") return VideoContainer::Matroska;
    return std::nullopt;
}

}  // namespace kel
