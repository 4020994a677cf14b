// Any bytes as an MP3 stream and as a tracker module: accepted or not, playing a
// little of them must stay inside the buffers and end.
#include <cstddef>
#include <cstdint>

#include "music/library.h"
#include "platform/audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto device = kel::CreateNullAudioDevice();
    static kel::MusicLibrary library;
    static const bool started = library.Init(device.get());
    if (!started || size > (1u << 20)) return 0;
    const uint32_t length = uint32_t(size);
    const uint32_t stream = library.StreamCreateFile(data, length, kel::kChannelLoop);
    const uint32_t module = library.MusicLoad(data, length, kel::kChannelLoop);
    library.ChannelPlay(stream, false);
    library.ChannelPlay(module, false);
    device->AdvanceClock(50);
    library.StreamFree(stream);
    library.MusicFree(module);
    return 0;
}
