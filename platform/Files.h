// Whole-file helpers every layer uses: the atomic write (temporary file, flush, rename) and
// the whole-file read.
#pragma once

#include <string>

// Writes `data` to `path` through a temporary file in the same folder and a rename.
// Returns false (and leaves any old file untouched) when anything fails.
bool WriteFileAtomic(const std::string& path, const std::string& data);

// Reads the whole content of a (small) file into `out`. False when it cannot be opened or
// read: a folder in its place or a read error of the card reads as no file, and nothing throws.
bool ReadWholeFile(const std::string& path, std::string& out);
