// The video module, kel-video-ffmpeg.so: the writer proper over FFmpeg's libraries,
// reached only through the table of video_module.h.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "video/video.h"
#include "video/video_module.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace kel {

namespace {

constexpr int32_t kInputRate = 44100;
constexpr int32_t kInputChannels = 2;
constexpr int32_t kAudioChunk = 4096;  // input frames converted at a time
constexpr int32_t kKeyFrameSeconds = 4;
// Must match what QueuePicture waits for: with three pictures queued and not yet encoded, the
// caller blocks until the encoding thread has finished one.
constexpr uint64_t kPictureSlots = 3;  // frames the caller may be ahead of the encoder
// Pictures and chunks of sound share this queue, so many small AddAudio calls can fill it while
// the sound ring still has room.
constexpr uint64_t kJobs = 64;
constexpr uint64_t kRingFrames = 1u << 16;  // about 1.5 s of sound waiting to be encoded

// encoder is the name FFmpeg knows the codec by, label the one used in messages. Both ends of the
// quality range are allowed values.
struct VideoCodecChoice {
    const char* encoder;
    const char* label;
    int32_t lowest;  // quality range and default
    int32_t highest;
    int32_t standard;
};

// rate is what the encoder runs at. The input stays at kInputRate, and the resampler bridges the
// two.
struct AudioCodecChoice {
    const char* encoder;
    const char* label;
    int32_t rate;
    int64_t bitRate;
};

// The span refers to one of the constant arrays below, so a choice can be copied and returned
// freely.
struct ContainerChoice {
    const char* muxer;
    const char* label;
    std::span<const VideoCodecChoice> video;
    AudioCodecChoice audio;
};

// In order of preference. Defaults are visually lossless for text on the demo.
constexpr VideoCodecChoice kMp4Video[] = {{"libx264", "H.264", 0, 51, 18}};
// The ranges differ between the two AV1 encoders: quality 0 is accepted for libaom-av1 and refused
// for libsvtav1, whose range starts at 1.
constexpr VideoCodecChoice kWebVideo[] = {{"libvpx-vp9", "VP9", 0, 63, 24},
                                          {"libsvtav1", "AV1", 1, 63, 30},
                                          {"libaom-av1", "AV1", 0, 63, 30}};
// Opus runs at 48 kHz only; the sound is resampled for it.
constexpr AudioCodecChoice kAac{"aac", "AAC", 44100, 192000};
constexpr AudioCodecChoice kOpus{"libopus", "Opus", 48000, 160000};

// Matroska leaves the switch and takes the final return, so there is a result on every path. It
// differs from WebM in muxer and label alone.
ContainerChoice ChoiceFor(VideoContainer container) {
    switch (container) {
        case VideoContainer::Mp4:
            return {"mp4", "MP4", kMp4Video, kAac};
        case VideoContainer::WebM:
            return {"webm", "WebM", kWebVideo, kOpus};
        case VideoContainer::Matroska:
            break;
    }
    return {"matroska", "Matroska", kWebVideo, kOpus};
}

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Has to run before avcodec_open2, which is when the encoders take these options in. priv_data
// holds the options private to the chosen codec, so each branch uses the names of its own library;
// a codec added to the tables needs a branch here, or its quality number goes nowhere.
void ConfigureVideo(AVCodecContext* codec, const VideoCodecChoice& choice, int32_t quality) {
    void* own = codec->priv_data;
    const std::string name = choice.encoder;
    if (name == "libx264") {
        av_opt_set(own, "preset", "veryfast", 0);
        av_opt_set_double(own, "crf", quality, 0);
    } else if (name == "libvpx-vp9") {
        codec->bit_rate = 0;  // with crf: constant quality
        av_opt_set_int(own, "crf", quality, 0);
        // The good-quality search is ten times slower for a file a tenth smaller.
        av_opt_set(own, "deadline", "realtime", 0);
        av_opt_set_int(own, "cpu-used", 6, 0);
        // The value is a base-2 logarithm: 2 asks for up to four tile columns, which the encoder
        // can work on in parallel.
        av_opt_set_int(own, "tile-columns", 2, 0);
        av_opt_set_int(own, "row-mt", 1, 0);
    } else if (name == "libsvtav1") {
        av_opt_set_int(own, "crf", quality, 0);
        av_opt_set_int(own, "preset", 10, 0);
    } else if (name == "libaom-av1") {
        // As with VP9, a bit rate of 0 makes crf mean constant quality instead of a cap under a
        // target rate.
        codec->bit_rate = 0;
        av_opt_set_int(own, "crf", quality, 0);
        av_opt_set_int(own, "cpu-used", 8, 0);
        av_opt_set_int(own, "row-mt", 1, 0);
    }
}

// The caller hands pictures and sound over through fixed rings; one thread of the
// writer's own converts and encodes them in order, so a run's frames are drawn while
// earlier ones are encoded.
struct Writer {
    VideoSettings settings;
    std::string description;
    // Once the worker runs, the muxer, the codecs, the resampler, the sound frame, the packet and
    // the FIFO are used by it alone, without the lock. After StopWorker they pass to the thread
    // that calls Finish. The scaler stays with the caller's thread throughout.
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    AVFrame* sound = nullptr;
    AVPacket* packet = nullptr;
    AVAudioFifo* fifo = nullptr;
    uint8_t** converted = nullptr;  // resampler output, one plane per channel when planar
    // In samples per channel, the most one swr_convert call may put out.
    int32_t convertedCapacity = 0;
    int32_t soundFrameSize = 0;
    // Counted at the encoder's rate, so it serves directly as a pts in the audio time base of 1 /
    // rate.
    int64_t audioOut = 0;   // samples handed to the audio encoder
    int64_t audioLead = 0;  // added to their pts
    // Written beside the target and renamed over it by Finish, so an earlier file stays
    // whole until the new one is.
    std::string temporary;
    // Set as the last act of a successful Finish. It makes later calls return false and tells the
    // destructor that the temporary file is gone by renaming.
    bool finished = false;
    int64_t finalBytes = 0;

    // Shared with the encoding thread, under `mutex`.
    struct Job {
        bool picture = false;
        int32_t audioFrames = 0;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::array<Job, kJobs> jobs;
    // The Queued and Done counters only grow. Their difference is what is waiting, and the counter
    // modulo the ring's size is the place: with 70 jobs queued and 66 done, 4 wait and the next
    // goes to index 70 % 64 = 6.
    uint64_t jobsQueued = 0;
    uint64_t jobsDone = 0;
    std::array<AVFrame*, kPictureSlots> slots = {};  // pictures in the encoder's format
    uint64_t picturesQueued = 0;
    uint64_t picturesDone = 0;
    std::vector<int16_t> ring;  // interleaved stereo
    uint64_t audioQueued = 0;   // frames
    uint64_t audioDone = 0;
    bool stopping = false;
    bool failed = false;
    std::string error;
    // Atomic because the encoding thread stores it without holding the lock, while Stats may read
    // it from the caller's thread.
    std::atomic<int64_t> bytes{0};
    std::thread worker;

    // The thread has to end before anything it uses is freed. Jobs still queued are worked off
    // first, so dropping an unfinished writer can take a moment. OpenWriter also relies on this
    // for a half-built writer: the FFmpeg free functions accept null, and the two places that look
    // through a pointer test it first.
    ~Writer() {
        StopWorker();
        if (format && format->pb) avio_closep(&format->pb);
        // A file without its index plays nowhere; do not leave it behind.
        if (!temporary.empty() && !finished) std::remove(temporary.c_str());
        if (converted) av_freep(&converted[0]);
        av_freep(&converted);
        av_audio_fifo_free(fifo);
        av_packet_free(&packet);
        av_frame_free(&sound);
        for (AVFrame*& slot : slots) av_frame_free(&slot);
        swr_free(&resampler);
        sws_freeContext(scaler);
        avcodec_free_context(&audio);
        avcodec_free_context(&video);
        avformat_free_context(format);
    }

    // May be called twice, by Finish and again by the destructor; the joinable test makes the
    // second call, or one before the thread exists, do nothing. The flag is set under the lock so
    // that the worker cannot miss it between testing its condition and going to sleep.
    void StopWorker() {
        if (!worker.joinable()) return;
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        worker.join();
    }

    bool Failed() {
        std::lock_guard lock(mutex);
        return failed;
    }

    // Keeps the first message, since later failures tend to follow from it, and returns false so
    // that callers can return it directly. Call it without holding the mutex, which is not
    // recursive. A caller asleep in WaitFor is woken when Work notifies after the job that failed.
    bool Fail(std::string message) {
        std::lock_guard lock(mutex);
        if (!failed) error = std::move(message);
        failed = true;
        return false;
    }

    // ---- The caller's side ----

    // Waits until `room` holds, or the writer failed; false then.
    template <typename Room>
    bool WaitFor(std::unique_lock<std::mutex>& lock, Room room) {
        // Testing failed first lets a waiting caller leave even when no room will come.
        changed.wait(lock, [&] { return failed || room(); });
        return !failed;
    }

    // Takes a slot, converts the picture into it without the lock and then publishes it by raising
    // the counters. The caller's pixels are no longer needed after the return, as the slot holds a
    // converted copy.
    bool QueuePicture(const uint32_t* pixels, int32_t stride) {
        std::unique_lock lock(mutex);
        if (!WaitFor(lock, [&] {
                return picturesQueued - picturesDone < kPictureSlots &&
                       jobsQueued - jobsDone < kJobs;
            })) {
            return false;
        }
        AVFrame* slot = slots[picturesQueued % kPictureSlots];
        const int64_t pts = int64_t(picturesQueued);
        lock.unlock();  // the encoding thread leaves this slot alone until it is queued
        // Converted here, on the caller's thread, while the encoder works on earlier frames.
        if (av_frame_make_writable(slot) < 0) return Fail("out of memory");
        const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(pixels)};
        // The interface counts the stride in pixels and the scaler in bytes: 1280 pixels are 5120
        // bytes.
        const int strides[1] = {stride * 4};
        sws_scale(scaler, planes, strides, 0, settings.height, slot->data, slot->linesize);
        // One tick of the video time base is one frame, so the frame's number is its pts: number
        // 10 at 21 ms shows from 210 ms.
        slot->pts = pts;
        lock.lock();
        // Raised only now that the picture is complete. The worker goes by the job count, so
        // raising it earlier would let it encode a half-converted slot.
        ++picturesQueued;
        jobs[jobsQueued++ % kJobs] = Job{true, 0};
        lock.unlock();
        changed.notify_all();
        return true;
    }

    // Splits the sound into jobs of at most kAudioChunk frames and waits for room before each:
    // 100000 frames become 24 jobs of 4096 and one of 1696. A call longer than the whole ring
    // therefore gets through, as the worker empties it in between. On a failure the earlier chunks
    // stay queued.
    bool QueueSound(const int16_t* samples, int32_t frames) {
        const uint64_t capacity = ring.size() / kInputChannels;
        while (frames > 0) {
            const int32_t n = std::min(frames, kAudioChunk);
            std::unique_lock lock(mutex);
            if (!WaitFor(lock, [&] {
                    return audioQueued - audioDone + uint64_t(n) <= capacity &&
                           jobsQueued - jobsDone < kJobs;
                })) {
                return false;
            }
            const uint64_t at = audioQueued % capacity;
            lock.unlock();
            // Splits the copy where the ring ends: at position 65000 of 65536, a chunk of 4096
            // puts 536 frames at the end and 3560 at the start. When the chunk fits, the second
            // copy has nothing to do.
            const size_t first = size_t(std::min<uint64_t>(uint64_t(n), capacity - at));
            std::copy(samples, samples + first * kInputChannels,
                      ring.begin() + at * kInputChannels);
            std::copy(samples + first * kInputChannels, samples + size_t(n) * kInputChannels,
                      ring.begin());
            lock.lock();
            audioQueued += uint64_t(n);
            jobs[jobsQueued++ % kJobs] = Job{false, n};
            lock.unlock();
            changed.notify_all();
            samples += size_t(n) * kInputChannels;
            frames -= n;
        }
        return true;
    }

    // ---- The encoding thread ----

    void Work() {
        // Takes jobs in the order they were queued, so picture and sound reach the muxer in the
        // order the caller gave them. The lock is held for the bookkeeping and released while
        // encoding, which is the slow part.
        for (;;) {
            Job job;
            uint64_t picture = 0;
            uint64_t audioAt = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stopping || jobsDone < jobsQueued; });
                // Reached with an empty queue only when stopping is set, so a stop still works off
                // what was queued before it.
                if (jobsDone == jobsQueued) return;
                job = jobs[jobsDone % kJobs];
                picture = picturesDone;
                audioAt = audioDone;
            }
            // After a failure the jobs are only taken off, so the caller never waits for room.
            if (!Failed()) {
                if (job.picture) {
                    Encode(video, videoStream, slots[picture % kPictureSlots]);
                } else {
                    EncodeSound(audioAt, job.audioFrames);
                }
            }
            {
                std::lock_guard lock(mutex);
                // The counters move after the encoding, not when the job is taken. Until then the
                // caller counts the slot and the samples as occupied and does not write over them.
                ++jobsDone;
                if (job.picture) {
                    ++picturesDone;
                } else {
                    audioDone += uint64_t(job.audioFrames);
                }
            }
            changed.notify_all();
        }
    }

    // The mirror of the split in QueueSound: a chunk that wraps is converted in two runs, the end
    // of the ring and then its start. Draining after each run leaves less than one encoder frame
    // in the FIFO.
    bool EncodeSound(uint64_t at, int32_t frames) {
        const uint64_t capacity = ring.size() / kInputChannels;
        at %= capacity;
        const int32_t first = int32_t(std::min<uint64_t>(uint64_t(frames), capacity - at));
        return Resample(ring.data() + at * kInputChannels, first) && DrainSound(false) &&
               (first == frames || (Resample(ring.data(), frames - first) && DrainSound(false)));
    }

    // Sends one frame and writes out the packets that are ready, which may be none or several
    // because encoders hold frames back. A null frame tells the encoder that no more will come and
    // brings out what it held. Taking packets until EAGAIN also leaves the encoder ready for the
    // next frame.
    bool Encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame) {
        int status = avcodec_send_frame(codec, frame);
        if (status < 0) return Fail("cannot encode the " + description + ": " + AvError(status));
        for (;;) {
            status = avcodec_receive_packet(codec, packet);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
            if (status < 0)
                return Fail("cannot encode the " + description + ": " + AvError(status));
            // Some encoders leave the duration at 0. One tick is one frame in the codec's time
            // base, so this has to come before the rescaling.
            if (packet->duration == 0 && codec == video) packet->duration = 1;
            // The muxer may have chosen another time base when it wrote the header. In
            // milliseconds, for example, a pts of 10 at 21 ms a frame becomes 210.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Takes over the packet's data and leaves the packet blank, so the same one serves for
            // the next round. The muxer holds packets back to order the two streams by time.
            status = av_interleaved_write_frame(format, packet);
            if (status < 0)
                return Fail("cannot write " + Quoted(settings.path) + ": " + AvError(status));
            bytes.store(avio_tell(format->pb));
        }
    }

    // Hands whole encoder frames from the queue to the encoder; with `all`, the
    // shorter last one too.
    bool DrainSound(bool all) {
        // With frames of 1024 samples, 4096 queued samples make four encoder frames; 1000 left
        // over wait for the next chunk, or go out as a short frame when all is set.
        for (;;) {
            const int32_t queued = av_audio_fifo_size(fifo);
            if (queued == 0 || (!all && queued < soundFrameSize)) return true;
            const int32_t n = std::min(queued, soundFrameSize);
            if (av_frame_make_writable(sound) < 0) return Fail("out of memory");
            if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), n) != n)
                return Fail("cannot queue the sound");
            // Set anew each time because the last frame may be shorter. The buffer was allocated
            // for soundFrameSize samples, so n never exceeds it.
            sound->nb_samples = n;
            sound->pts = audioOut + audioLead;
            audioOut += n;
            if (!Encode(audio, audioStream, sound)) return false;
        }
    }

    // Converts and queues `frames` input frames; null samples flush the resampler.
    bool Resample(const int16_t* samples, int32_t frames) {
        const uint8_t* in = reinterpret_cast<const uint8_t*>(samples);
        // Input must not exceed kAudioChunk frames, which is what the output capacity is reckoned
        // for. What does not fit stays inside the resampler until a later call.
        const int got = swr_convert(resampler, converted, convertedCapacity,
                                    samples ? &in : nullptr, samples ? frames : 0);
        if (got < 0) return Fail("cannot convert the sound: " + AvError(got));
        if (got > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(converted), got) != got)
            return Fail("out of memory");
        return true;
    }
};

// Checks what it can before touching the disk, then creates the temporary file, the muxer, the
// codecs, the header and the converters, and starts the thread last. After the temporary file
// exists, a failed step just returns null: the Writer's destructor frees what was made and removes
// the file.
std::unique_ptr<Writer> OpenWriter(const VideoSettings& settings, std::string& error) {
    // The library's own chatter would break the one-line messages; ours carry its reasons.
    av_log_set_level(AV_LOG_QUIET);
    const std::optional<VideoContainer> container = VideoContainerFromName(settings.path);
    if (!container) {
        error = "cannot tell the video type of " + Quoted(settings.path) +
                " (name it .mp4, .webm or .mkv)";
        return nullptr;
    }
    // Both sizes must be even because yuv420p stores colour at half the width and half the height:
    // 1280 x 1024 has colour planes of 640 x 512.
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2 ||
        settings.msPerFrame <= 0) {
        error = "cannot write a video of " + std::to_string(settings.width) + " x " +
                std::to_string(settings.height) + " pixels";
        return nullptr;
    }
    const ContainerChoice choice = ChoiceFor(*container);

    const AVCodec* videoCodec = nullptr;
    const VideoCodecChoice* videoChoice = nullptr;
    std::string tried;
    // Takes the first encoder the library has. A name given in the settings skips the others, so
    // an empty list of tried names afterwards means the container does not offer that encoder, and
    // a filled one means the library lacks it.
    for (const VideoCodecChoice& option : choice.video) {
        if (!settings.videoEncoder.empty() && settings.videoEncoder != option.encoder) continue;
        tried += (tried.empty() ? "" : ", ") + std::string(option.encoder);
        videoCodec = avcodec_find_encoder_by_name(option.encoder);
        if (videoCodec) {
            videoChoice = &option;
            break;
        }
    }
    if (!videoCodec) {
        if (tried.empty()) {
            error = Quoted(settings.videoEncoder) + " cannot write " + choice.label + " files";
        } else {
            error = "this FFmpeg has no " + std::string(choice.video.front().label) +
                    (choice.video.size() > 1 ? " or AV1" : "") + " encoder (" + tried + ") for " +
                    Quoted(settings.path);
        }
        return nullptr;
    }
    const int32_t quality = settings.quality.value_or(videoChoice->standard);
    if (quality < videoChoice->lowest || quality > videoChoice->highest) {
        error = "quality " + std::to_string(quality) + " is outside " + videoChoice->label + "'s " +
                std::to_string(videoChoice->lowest) + " to " + std::to_string(videoChoice->highest);
        return nullptr;
    }
    const AVCodec* audioCodec = avcodec_find_encoder_by_name(choice.audio.encoder);
    if (!audioCodec) {
        error = std::string("this FFmpeg has no ") + choice.audio.label + " encoder (" +
                choice.audio.encoder + ") for " + Quoted(settings.path);
        return nullptr;
    }

    // Renaming over a FIFO, a device or a link would replace what is not a file of ours.
    struct stat target;
    // lstat looks at a link itself instead of what it points to. A path that does not exist makes
    // it fail, and the check passes, as the file will be created.
    if (::lstat(settings.path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
        error = "cannot write " + Quoted(settings.path) + ": " +
                (S_ISLNK(target.st_mode) ? "it is a link; name the file itself"
                                         : "it is not a regular file");
        return nullptr;
    }
    auto writer = std::make_unique<Writer>();
    Writer& s = *writer;
    s.settings = settings;
    {
        const std::filesystem::path path(settings.path);
        // A bare file name has no parent path and means the current folder. The temporary file has
        // to share the target's folder, since rename does not work across file systems.
        const std::filesystem::path folder =
            path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
        std::string name = ".";
        name += path.filename().string();
        // mkostemp needs the six X at the very end and replaces them in place, giving names like
        // .run.mp4.tmp-a1B2c3. That hides the extension, which is why the muxer is chosen by name
        // further down.
        name += ".tmp-XXXXXX";
        std::string temporary = (folder / name).string();
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) {
            error = "cannot write " + Quoted(settings.path) + ": " + std::strerror(errno);
            return nullptr;
        }
        ::close(fd);
        // From here on the destructor is responsible for removing the file.
        s.temporary = temporary;
    }
    s.description =
        std::string(videoChoice->label) + " and " + choice.audio.label + " in " + choice.label;
    const auto fail = [&](const std::string& message) {
        error = message;
        return nullptr;
    };
    // The file the muxer knows is the one beside: MP4's index pass reads it back.
    if (avformat_alloc_output_context2(&s.format, nullptr, choice.muxer, s.temporary.c_str()) < 0 ||
        !s.format) {
        return fail(std::string("this FFmpeg cannot write ") + choice.label + " files");
    }
    // Such containers keep the codec headers once in the file's own header, not in the stream. The
    // encoders must know this before they are opened.
    const bool globalHeader = (s.format->oformat->flags & AVFMT_GLOBALHEADER) != 0;

    s.video = avcodec_alloc_context3(videoCodec);
    if (!s.video) return fail("out of memory");
    AVCodecContext* v = s.video;
    v->width = settings.width;
    v->height = settings.height;
    v->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick lasts one frame. At 21 ms that is 21/1000 s, and the frame rate is its inverse,
    // about 47.6 frames a second.
    v->time_base = AVRational{settings.msPerFrame, 1000};
    v->framerate = AVRational{1000, settings.msPerFrame};
    v->sample_aspect_ratio = AVRational{1, 1};
    // At 21 ms a frame this gives 4000 / 21 = 190 frames between key frames. Frames longer than
    // four seconds would give 0, hence the lower bound of 1.
    v->gop_size = std::max(1, kKeyFrameSeconds * 1000 / settings.msPerFrame);
    v->thread_count = 0;  // as many as the process may run on
    // Studio-range BT.709, as players assume for pictures of this size.
    v->color_range = AVCOL_RANGE_MPEG;
    v->colorspace = AVCOL_SPC_BT709;
    v->color_primaries = AVCOL_PRI_BT709;
    v->color_trc = AVCOL_TRC_BT709;
    if (globalHeader) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ConfigureVideo(v, *videoChoice, quality);
    int status = avcodec_open2(v, videoCodec, nullptr);
    if (status < 0) {
        return fail(std::string("cannot start the ") + videoChoice->label + " encoder (" +
                    videoChoice->encoder + "): " + AvError(status));
    }

    s.audio = avcodec_alloc_context3(audioCodec);
    if (!s.audio) return fail("out of memory");
    AVCodecContext* a = s.audio;
    a->sample_rate = choice.audio.rate;
    a->bit_rate = choice.audio.bitRate;
    // Takes the encoder's first supported format, which may be planar. The resampler, the FIFO and
    // the sound frame are all set up from this field.
    a->sample_fmt = audioCodec->sample_fmts ? audioCodec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    a->time_base = AVRational{1, choice.audio.rate};
    // The default search costs more than the rest of the run at no audible gain.
    if (std::string(choice.audio.encoder) == "aac")
        av_opt_set(a->priv_data, "aac_coder", "fast", 0);
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&a->ch_layout, &stereo);
    if (globalHeader) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    status = avcodec_open2(a, audioCodec, nullptr);
    if (status < 0) {
        return fail(std::string("cannot start the ") + choice.audio.label + " encoder (" +
                    choice.audio.encoder + "): " + AvError(status));
    }
    // An encoder that accepts frames of varying length reports 0, so 1024 stands in to give
    // DrainSound a size to work with.
    s.soundFrameSize = a->frame_size > 0 ? a->frame_size : 1024;
    if (*container != VideoContainer::Mp4) s.audioLead = a->initial_padding;

    s.videoStream = avformat_new_stream(s.format, nullptr);
    s.audioStream = avformat_new_stream(s.format, nullptr);
    if (!s.videoStream || !s.audioStream) return fail("out of memory");
    s.videoStream->time_base = v->time_base;
    s.videoStream->avg_frame_rate = v->framerate;
    s.videoStream->r_frame_rate = v->framerate;
    s.audioStream->time_base = a->time_base;
    // Done after both codecs are open, since opening them is what fills in the global headers
    // copied here.
    if (avcodec_parameters_from_context(s.videoStream->codecpar, v) < 0 ||
        avcodec_parameters_from_context(s.audioStream->codecpar, a) < 0) {
        return fail("out of memory");
    }

    status = avio_open(&s.format->pb, s.temporary.c_str(), AVIO_FLAG_WRITE);
    if (status < 0) return fail("cannot write " + Quoted(settings.path) + ": " + AvError(status));
    AVDictionary* options = nullptr;
    // The index first, so a player or a site can start before the whole file is in.
    if (*container == VideoContainer::Mp4) av_dict_set(&options, "movflags", "+faststart", 0);
    // Opus starts before 0 by its priming samples, which Matroska holds as a codec
    // delay; shifting every stream to make up for it would put the pictures late.
    if (*container != VideoContainer::Mp4)
        s.format->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    status = avformat_write_header(s.format, &options);
    // avformat_write_header leaves the options it did not use in the dictionary, so it is freed on
    // success and failure alike.
    av_dict_free(&options);
    if (status < 0) return fail("cannot write " + Quoted(settings.path) + ": " + AvError(status));

    // Accurate rounding and chroma from every pixel keep coloured text from bleeding.
    s.scaler =
        sws_getContext(settings.width, settings.height, AV_PIX_FMT_BGR0, settings.width,
                       settings.height, AV_PIX_FMT_YUV420P,
                       SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
    if (!s.scaler) return fail("cannot convert pictures for the " + s.description);
    // Full-range RGB goes in and studio-range BT.709 comes out, matching the colour tags set on
    // the codec above. Change the two together, or players will show shifted colours. Brightness 0
    // and 1 << 16, which is 1.0, for contrast and saturation leave the picture as it is.
    sws_setColorspaceDetails(s.scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);

    AVChannelLayout inputLayout = AV_CHANNEL_LAYOUT_STEREO;  // the call takes it non-const
    if (swr_alloc_set_opts2(&s.resampler, &a->ch_layout, a->sample_fmt, a->sample_rate,
                            &inputLayout, AV_SAMPLE_FMT_S16, kInputRate, 0, nullptr) < 0 ||
        swr_init(s.resampler) < 0) {
        return fail("cannot convert the sound for the " + s.description);
    }
    // At 48 kHz a chunk of 4096 frames becomes 4459 after rounding up, and with the margin 4715;
    // at 44.1 kHz it is 4096 + 256 = 4352.
    s.convertedCapacity =
        int32_t(av_rescale_rnd(kAudioChunk, a->sample_rate, kInputRate, AV_ROUND_UP)) + 256;
    if (av_samples_alloc_array_and_samples(&s.converted, nullptr, kInputChannels,
                                           s.convertedCapacity, a->sample_fmt, 0) < 0) {
        return fail("out of memory");
    }
    s.fifo =
        av_audio_fifo_alloc(a->sample_fmt, kInputChannels, s.soundFrameSize + s.convertedCapacity);
    s.sound = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.fifo || !s.sound || !s.packet) return fail("out of memory");
    // Each slot gets a buffer of its own here; format and size must be set first, as
    // av_frame_get_buffer works out the allocation from them.
    for (AVFrame*& slot : s.slots) {
        slot = av_frame_alloc();
        if (!slot) return fail("out of memory");
        slot->format = v->pix_fmt;
        slot->width = v->width;
        slot->height = v->height;
        if (av_frame_get_buffer(slot, 0) < 0) return fail("out of memory");
    }
    s.sound->format = a->sample_fmt;
    s.sound->sample_rate = a->sample_rate;
    s.sound->nb_samples = s.soundFrameSize;
    if (av_channel_layout_copy(&s.sound->ch_layout, &a->ch_layout) < 0 ||
        av_frame_get_buffer(s.sound, 0) < 0) {
        return fail("out of memory");
    }
    s.ring.assign(size_t(kRingFrames) * kInputChannels, 0);
    // Started last, so no failure above has a running thread to deal with. The reference stays
    // good when the unique_ptr is returned, because the Writer itself does not move.
    s.worker = std::thread([&s] { s.Work(); });
    return writer;
}

// A stride wider than the picture is allowed, a narrower one is not. A refused picture marks the
// whole writer as failed, so later pictures and Finish fail too.
bool AddFrame(Writer& s, const uint32_t* pixels, int32_t stride) {
    if (s.finished) return false;
    if (!pixels || stride < s.settings.width) return s.Fail("a picture of the wrong size");
    return s.QueuePicture(pixels, stride);
}

// Zero frames are accepted even with a null pointer and queue nothing.
bool AddAudio(Writer& s, const int16_t* samples, int32_t frames) {
    if (s.finished) return false;
    if (frames < 0 || (frames > 0 && !samples)) return s.Fail("sound of a negative length");
    return s.QueueSound(samples, frames);
}

// Pads the sound, lets the worker finish, then empties the chain in the order the data flows:
// resampler, FIFO, encoders, muxer, file. The target is replaced at the very end, so a failure on
// the way leaves an earlier file untouched.
bool Finish(Writer& s) {
    if (s.finished) return false;
    // The sound of a run that ended early stops short of its last frame.
    const int64_t due = int64_t(s.picturesQueued) * s.settings.msPerFrame * kInputRate / 1000;
    static constexpr int16_t kSilence[kAudioChunk * kInputChannels] = {};
    while (int64_t(s.audioQueued) < due) {
        const int32_t n = int32_t(std::min<int64_t>(due - int64_t(s.audioQueued), kAudioChunk));
        // A refusal here means the writer has failed; the check after StopWorker reports it.
        if (!s.QueueSound(kSilence, n)) break;
    }
    // The remaining calls use the codecs and the muxer from this thread, which is allowed only
    // once the worker has ended.
    s.StopWorker();
    if (s.Failed()) return false;
    // A flush can return more than one buffer's worth, so it is repeated until the FIFO stops
    // growing.
    for (;;) {
        const int64_t before = av_audio_fifo_size(s.fifo);
        if (!s.Resample(nullptr, 0)) return false;
        if (av_audio_fifo_size(s.fifo) == before) break;
    }
    // The short last sound frame has to go in before the null frames, as an encoder takes no input
    // after one. Both encoders must be empty before the trailer is written.
    if (!s.DrainSound(true) || !s.Encode(s.video, s.videoStream, nullptr) ||
        !s.Encode(s.audio, s.audioStream, nullptr)) {
        return false;
    }
    int status = av_write_trailer(s.format);
    if (status < 0)
        return s.Fail("cannot write " + Quoted(s.settings.path) + ": " + AvError(status));
    // Closing writes out what is still buffered, so a full disk may show up only here. It also
    // clears pb, which keeps the destructor from closing it again.
    status = avio_closep(&s.format->pb);
    if (status < 0)
        return s.Fail("cannot write " + Quoted(s.settings.path) + ": " + AvError(status));
    // On the disk before it replaces the earlier file.
    const int fd = ::open(s.temporary.c_str(), O_WRONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!synced || ::rename(s.temporary.c_str(), s.settings.path.c_str()) != 0) {
        return s.Fail("cannot write " + Quoted(s.settings.path) + ": " + std::strerror(errno));
    }
    // Set after the rename. The failure returns above leave it false, and the destructor then
    // removes the temporary file.
    s.finished = true;
    std::error_code ignored;
    s.finalBytes = int64_t(std::filesystem::file_size(s.settings.path, ignored));
    return true;
}

// May be called while the worker is encoding: the counts are read under the lock and the bytes
// from the atomic. The sound count includes the silence that Finish adds.
KelVideoStats Stats(Writer& s) {
    std::lock_guard lock(s.mutex);
    KelVideoStats stats{};
    stats.frames = int64_t(s.picturesQueued);
    stats.audioFrames = int64_t(s.audioQueued);
    stats.bytes = s.finished ? s.finalBytes : s.bytes.load();
    return stats;
}

}  // namespace
}  // namespace kel

// The handle the program holds. Open hands it over and Close takes it back.
struct KelVideoFile {
    std::unique_ptr<kel::Writer> writer;
};

// The table's functions. Nothing thrown crosses into the program: a failure is a message.
namespace {

// Copies the settings, so the caller's strings need not outlive the call. On failure say gets the
// message once and must copy what it wants to keep, because the text is a local that dies with
// this call.
KelVideoFile* Open(const KelVideoSettings* c, KelVideoSay say, void* context) {
    std::string error;
    try {
        kel::VideoSettings settings;
        settings.path = c->path ? c->path : "";
        settings.width = c->width;
        settings.height = c->height;
        settings.msPerFrame = c->msPerFrame;
        if (c->hasQuality) settings.quality = c->quality;
        settings.videoEncoder = c->videoEncoder ? c->videoEncoder : "";
        auto file = std::make_unique<KelVideoFile>();
        file->writer = kel::OpenWriter(settings, error);
        // Ownership goes to the caller here; until then the unique_ptr frees the handle on an
        // exception or a null writer.
        if (file->writer) return file.release();
    } catch (const std::exception& e) {
        error = std::string("cannot start the video writer: ") + e.what();
    }
    say(context, error.c_str());
    return nullptr;
}

// Turns a bool into the table's 1 or 0 and an exception into a recorded failure, so Error has a
// message and later calls fail as well.
template <typename Call>
int32_t Guarded(KelVideoFile* file, Call call) {
    try {
        return call(*file->writer) ? 1 : 0;
    } catch (const std::exception& e) {
        file->writer->Fail(std::string("the video writer failed: ") + e.what());
        return 0;
    }
}

int32_t AddFrame(KelVideoFile* file, const uint32_t* pixels, int32_t stride) {
    return Guarded(file, [&](kel::Writer& s) { return kel::AddFrame(s, pixels, stride); });
}

int32_t AddAudio(KelVideoFile* file, const int16_t* samples, int32_t frames) {
    return Guarded(file, [&](kel::Writer& s) { return kel::AddAudio(s, samples, frames); });
}

int32_t Finish(KelVideoFile* file) {
    return Guarded(file, [](kel::Writer& s) { return kel::Finish(s); });
}

// Set once, under the lock, before a call reports the failure; never changed after.
const char* Error(const KelVideoFile* file) {
    return file->writer->error.c_str();
}

const char* Description(const KelVideoFile* file) {
    return file->writer->description.c_str();
}

KelVideoStats Stats(const KelVideoFile* file) {
    return kel::Stats(*file->writer);
}

// Runs the Writer's destructor, which waits for the thread and removes the temporary file if
// Finish did not succeed. Pointers obtained from Error and Description end with it.
void Close(KelVideoFile* file) {
    delete file;
}

// Filled by position, so the functions must stand in the order of KelVideoModule's fields.
constexpr KelVideoModule kModule = {
    kKelVideoInterface,
    sizeof(KelVideoModule),
    Open,
    AddFrame,
    AddAudio,
    Finish,
    Error,
    Description,
    Stats,
    Close,
};

}  // namespace

// C linkage keeps the name unmangled, so it can be looked up as written. The table is a constant
// of the module: the caller does not free it, and it is good for as long as the module stays
// loaded.
extern "C" __attribute__((visibility("default"))) const KelVideoModule* kel_video_module() {
    return &kModule;
}
