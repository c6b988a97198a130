// The clip file reader: one QuickTime or MPEG-4 movie whose media data is a plain run of JPEG
// images (Motion-JPEG) becomes a list of decoded frames in the clip store.
//
// Where the movie has an index (nodes/MovieIndex.h), its video track's frames are read from
// the places it names (in a fragmented movie, those its fragments name), so sound chunks
// between the frames are never looked at. A fragmented movie whose fragments cannot be read is
// refused: a scan would find only the first fragment's frames. A file without one is scanned:
// the atom walk finds the first "mdat" atom holding a JPEG start marker (FF D8) at an even
// distance from its body's start, and each frame starts at the next marker after the one
// before; a count of the body bytes left is carried along, so no search reads past the media
// data. The scan gives up when 16 MB hold no first frame and ends the clip where the next
// frame is not within 16 MB, and it stops when the load is asked to stop, so a large file of
// anything else holds up neither the load nor the exit. Either way every JPEG is decoded with
// libjpeg, one decompressor for the whole clip, into exact-size RGB frames stored bottom row
// first, and every `clipSkip`-th is kept. A frame libjpeg finds cut (it warns and fills the
// rest grey) ends the clip at the frame before.
//
// Atom sizes: 1 means a 64-bit size follows the type, 0 means "to the end of the file"; a
// size of 2 to 7 (or a 64-bit size under 16) cannot be walked over and ends the walk.
//
// Runs on the clip loader thread only, one file at a time; no GL. The store's rules for the
// other threads are in nodes/ClipStore.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

class ClipStore;
class MovieIndex;

// Why a file gave no clip.
enum class ClipProblem {
    None,
    Counted,      // frames of the wrong size or colour space (in badSize / badColors)
    OtherFormat,  // the index names a video format other than Motion-JPEG
    NotQuickTime, // another container (AVI)
    NoFrames,     // no JPEG start marker in the media data
    Undecodable,  // libjpeg could not decode its first frame
    Unopened,     // the file could not be opened
    NotAFile,     // a FIFO, a device or a folder: never opened for reading
    BrokenFragments, // a fragmented movie whose fragments' frame tables can't be read
    ScanLimit,    // no index, and no JPEG start marker in the bytes the scan may read
    Stopped,      // a stop was asked for before a frame was found (no warning)
};
// The size of the first frame that did not have the clip size (0 x 0: none).
struct ClipFrameSize {
    int width = 0;
    int height = 0;
};

// The short text the menu shows for a problem ("" for None and Counted).
const char* ClipProblemText(ClipProblem problem);

// The whole read of one open file, as the loader does it: by the movie's index where it has
// one, else by the scan. 0 when the clip was accepted, 1 when it was rejected, with the
// reason in `problem`; `format` is the video track's format when the index names one, and
// `wrongSize` the frame size of a clip rejected for it. libjpeg's own first message about the
// clip goes to the warnings under `clipName`, with the frame it concerns.
int ReadClipFile(FILE* file, ClipStore& store, ClipProblem& problem, std::string& format,
                 ClipFrameSize* wrongSize = nullptr, const char* clipName = nullptr);

// Walks the atoms from the start of the file. 1 when a start marker was found: the file is
// then positioned on the marker's first byte and `remaining` holds the media data's bytes
// from there to its end. 0 when there is none (or the walk cannot go on), with the reason in
// `problem`: NoFrames, or Stopped when `stop` was set during the walk, or ScanLimit when 16 MB
// were read without finding one.
int ScanForJpeg(FILE* file, uint64_t& remaining, const std::atomic<int>* stop = nullptr,
                ClipProblem* problem = nullptr);

// Decodes the clip that starts at the file's position (after ScanForJpeg returned 1) and
// appends it to `store.clips`, adding its frames to `store.frameCount`. Returns 0 when the
// clip was accepted, 1 when it was rejected (a frame of the wrong size or colour space, which
// also counts in `store.badSize` / `store.badColors`, or no frame kept). A libjpeg error ends
// the clip at its last good frame. Stops between two frames at the budget
// (`adjustedMaxFrames`), at `maxClipLen`, or when the load is to stop (ClipStore::StopAsked:
// `stopRequested`, or the loader's look before the frame).
int ReadJPEGAMovie(FILE* file, uint64_t& remaining, ClipStore& store, ClipProblem* problem = nullptr,
                   ClipFrameSize* wrongSize = nullptr, const char* clipName = nullptr);
// The same for the frames the movie's index lists.
int ReadJPEGAMovie(FILE* file, const MovieIndex& index, ClipStore& store, ClipProblem* problem = nullptr,
                   ClipFrameSize* wrongSize = nullptr, const char* clipName = nullptr);
