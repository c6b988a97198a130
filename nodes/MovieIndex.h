// The index of a QuickTime movie ("moov"): where its video track's frames lie in the file.
//
// A clip with a sound track interleaves chunks of sound between the frames, and sound bytes
// may hold FF D8 pairs that a search for JPEG start markers takes for a frame. The index names
// every frame by offset and size, so a reader that has it never looks at the sound at all.
// Read from the video track (handler "vide") of the first "moov": the sample description's
// format, the sample sizes ("stsz"), the chunk offsets ("stco", or "co64" for 64-bit offsets)
// and the samples per chunk ("stsc").
//
// Plain data, no threads; the clip reader uses it on the clip loader thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class MovieIndex {
public:
    struct Sample {
        uint64_t offset = 0;
        uint32_t size = 0;
    };

    // The video track's sample format ("jpeg", "mjpa", "avc1", ...); "" when Read found no
    // video track.
    std::string format;
    // Its frames in display order.
    std::vector<Sample> samples;

    // Reads the index of an open movie. True when the file has a video track whose frame
    // tables are whole (at least one frame, every table consistent); false when it has no
    // index, no video track or broken tables, which the reader then scans for instead.
    // `format` is set whenever a video track was found, even when its tables are broken.
    bool Read(FILE* file);

    // Whether the format is one libjpeg decodes: each frame one whole JPEG image.
    bool IsMotionJpeg() const;

    // A movie index larger than this is not read (a clip's index is a few kilobytes).
    static constexpr uint64_t kMaxIndexBytes = 64u << 20;
    // The most frames an index may list, and the largest frame it may name (a 640 x 480
    // JPEG is far smaller; a larger size is a broken table, not a frame to read into memory).
    static constexpr uint32_t kMaxSamples = 1u << 24;
    static constexpr uint32_t kMaxSampleBytes = 16u << 20;
    // No JPEG image is smaller: its start and end markers, a quantisation table and the frame
    // and scan headers take more.
    static constexpr uint32_t kMinFrameBytes = 64;

private:
    uint64_t fileSize = 0;  // of the file Read reads

    bool ParseTrack(const uint8_t* body, size_t size);
};
