// Writing images as PNG files for the simulator's captures ("dump output", "dump lcd").
#pragma once

#include <string>

// Encodes `width` x `height` pixels of `channels` bytes each (3 = RGB, 4 = RGBA), rows
// top first, or bottom first when `bottomUp` (as glReadPixels gives them), and writes the
// file through a temporary file and a rename; missing parent folders are created.
// False (with a warning) when anything fails; an existing file is then left as it was.
// `refused`, when given, is set when the card gate held the file back (the gate's warning is
// then the only one), as WriteFileAtomic sets it.
// `taken`, when given, makes the file a new one (WriteNewFileAtomic): a file of that name, also
// one made since the caller chose it, is never replaced; nothing is written or said then,
// `taken` is set and false answered, and the caller takes another name.
bool WritePngFile(const std::string& path, const unsigned char* pixels, unsigned width, unsigned height, int channels,
                  bool bottomUp = false, bool* refused = nullptr, bool* taken = nullptr);
