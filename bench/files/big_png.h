#pragma once
// A big flat picture as a camera or a scanner leaves it: an 8-bit RGB PNG, a ramp with noise,
// and the PNG library's own decode of such a file, the reference its open is measured against.

#include <string>

namespace vz_files_bench {

// Writes the picture at the library's default compression; false when the file cannot be
// written.
bool WriteRampPng(std::string const& path, int width, int height);
// Decodes the file with the PNG library alone into 8-bit RGBA rows of one buffer, as any
// program that shows the picture must; false when it cannot.
bool DecodeWithLibpng(std::string const& path);

} // namespace vz_files_bench
