// The writer of a build without FFmpeg's libraries (and so without the video module):
// every file fails to open.
#include "video/video.h"

namespace kel {

struct VideoWriter::State {
    std::string error;
    std::string description;
};

struct VideoModule {};

namespace {

// Shared by both module getters and by Open, which appends the path that could not be written.
constexpr const char* kWithout = "this kel was built without FFmpeg's libraries";

}  // namespace

const VideoModule* ProgramVideoModule(std::string& error) {
    error = kWithout;
    return nullptr;
}

const VideoModule* LoadVideoModule(const std::string&, std::string& error) {
    error = kWithout;
    return nullptr;
}

bool VideoBuilt() {
    return false;
}

bool VideoSupported() {
    return false;
}

// Sets error before returning null, so a caller that tests the pointer has a message to show.
std::unique_ptr<VideoWriter> VideoWriter::Open(const VideoSettings& settings, std::string& error) {
    error = std::string(kWithout) + ", so it cannot write \"" + settings.path + "\"";
    return nullptr;
}

std::unique_ptr<VideoWriter> VideoWriter::Open(const VideoModule&, const VideoSettings& settings,
                                               std::string& error) {
    // Two arguments select the overload above, so both forms of Open fail with the same message
    // and the module is ignored.
    return Open(settings, error);
}

VideoWriter::VideoWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, after State is complete, because unique_ptr needs the full type to delete it.
VideoWriter::~VideoWriter() = default;
bool VideoWriter::AddFrame(const uint32_t*, int32_t) {
    return false;
}
bool VideoWriter::AddAudio(const int16_t*, int32_t) {
    return false;
}
bool VideoWriter::Finish() {
    return false;
}
const std::string& VideoWriter::Error() const {
    // The reference points into state_, so it is valid only while the writer lives.
    return state_->error;
}
VideoStats VideoWriter::Stats() const {
    return {};
}
const std::string& VideoWriter::Description() const {
    return state_->description;
}

}  // namespace kel
