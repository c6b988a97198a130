// The clip file reader: one QuickTime movie whose media data is a plain run of JPEG images
// (Motion-JPEG) becomes a list of decoded frames in the clip store.
//
// The movie's index is not read at all. The atom walk finds the first "mdat" atom holding a
// JPEG start marker (FF D8) at an even distance from its body's start; from there every JPEG
// is decoded with libjpeg, one decompressor for the whole clip, into exact-size RGB frames
// stored bottom row first, and every `clipSkip`-th is kept. A count of the body bytes left is
// carried along, so no search reads past the media data.
//
// Atom sizes: 1 means a 64-bit size follows the type, 0 means "to the end of the file"; a
// size of 2 to 7 (or a 64-bit size under 16) cannot be walked over and ends the walk.
//
// Runs on the clip loader thread only, one file at a time; no GL. The store's rules for the
// other threads are in nodes/ClipStore.h.
#pragma once

#include <cstdint>
#include <cstdio>

class ClipStore;

// Walks the atoms from the start of the file. 1 when a start marker was found: the file is
// then positioned on the marker's first byte and `remaining` holds the media data's bytes
// from there to its end. 0 when there is none (or the walk cannot go on).
int ScanForJpeg(FILE* file, uint64_t& remaining);

// Decodes the clip that starts at the file's position (after ScanForJpeg returned 1) and
// appends it to `store.clips`, adding its frames to `store.frameCount`. Returns 0 when the
// clip was accepted, 1 when it was rejected (a frame of the wrong size or colour space, which
// also counts in `store.badSize` / `store.badColors`, or no frame kept). A libjpeg error ends
// the clip at its last good frame. Stops between two frames at the budget
// (`adjustedMaxFrames`), at `maxClipLen`, or when `stopRequested` is set.
int ReadJPEGAMovie(FILE* file, uint64_t& remaining, ClipStore& store);
