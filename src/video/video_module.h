// The entry point between kel and its video module, kel-video-ffmpeg.so: the writer
// proper, which links FFmpeg's libraries, so a program that never writes a video
// never loads them. Plain C records only, so a module of another build is refused by
// its interface number before any of its functions is called.
#pragma once

#include <stdint.h>

extern "C" {

// Raised whenever a record below changes. `version` stays the first field for ever.
constexpr uint32_t kKelVideoInterface = 1;
// The one symbol the module exports: a function returning its KelVideoModule.
constexpr const char* kKelVideoEntry = "kel_video_module";

struct KelVideoSettings {
    const char* path;
    int32_t width;
    int32_t height;
    int32_t msPerFrame;
    int32_t hasQuality;  // 0: the codec's default
    int32_t quality;
    const char* videoEncoder;  // "": the container's first that the library has
};

struct KelVideoStats {
    int64_t frames;
    int64_t audioFrames;
    int64_t bytes;
};

struct KelVideoFile;  // one open writer, the module's own

// Receives the one-line message of a file that cannot be opened.
typedef void (*KelVideoSay)(void* context, const char* message);

// What the calls mean is said of VideoWriter in video.h; 1 is true, 0 false.
struct KelVideoModule {
    uint32_t version;  // kKelVideoInterface of the module's build
    uint32_t size;     // sizeof(KelVideoModule) there
    KelVideoFile* (*open)(const KelVideoSettings* settings, KelVideoSay say, void* context);
    int32_t (*addFrame)(KelVideoFile* file, const uint32_t* pixels, int32_t stride);
    int32_t (*addAudio)(KelVideoFile* file, const int16_t* samples, int32_t frames);
    int32_t (*finish)(KelVideoFile* file);
    const char* (*error)(const KelVideoFile* file);
    const char* (*description)(const KelVideoFile* file);
    KelVideoStats (*stats)(const KelVideoFile* file);
    void (*close)(KelVideoFile* file);  // removes a file that was not finished
};

typedef const KelVideoModule* (*KelVideoEntry)(void);
}
