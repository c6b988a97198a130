// The index of a QuickTime movie ("moov"): where its video track's frames lie in the file.
//
// A clip with a sound track interleaves chunks of sound between the frames, and sound bytes
// may hold FF D8 pairs that a search for JPEG start markers takes for a frame. The index names
// every frame by offset and size, so a reader that has it never looks at the sound at all.
// Read from the video track (handler "vide") of the first "moov": the sample description's
// format, the sample sizes ("stsz"), the chunk offsets ("stco", or "co64" for 64-bit offsets)
// and the samples per chunk ("stsc"); a fragmented movie's frames from the track runs ("trun")
// of its fragments ("moof"), with the defaults of "tfhd" and "trex".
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
    // With "mp4v": the coding its "esds" names (0x6C for JPEG images); else 0.
    uint8_t objectType = 0;
    static constexpr uint8_t kJpegObjectType = 0x6C;
    // Its frames in display order: those of the movie's own tables, then those of each
    // fragment.
    std::vector<Sample> samples;
    // The movie continues in fragments ("mvex" in the index, then "moof" atoms with their own
    // frame tables). When Read returns false for such a movie, its fragments could not be read.
    bool fragmented = false;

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
    uint32_t trackId = 0;   // the video track's id, named by its fragments
    uint32_t defaultSampleSize = 0;  // its frames' size where a fragment gives none ("trex")

    bool ParseTrack(const uint8_t* body, size_t size);
    bool ReadFragments(FILE* file);
    bool ParseFragment(const uint8_t* body, size_t size, uint64_t moofStart);
    bool ParseRun(const uint8_t* body, size_t size, bool ours, uint64_t base, uint32_t sampleSize, uint64_t& at);
};
