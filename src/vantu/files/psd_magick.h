#pragma once

// The image library as the PSD reader and writer use it: set up once, its messages without
// their source-location tail.

#include <exception>
#include <string>

// Initialises the image library once per process.
void initialize_magick();
// The image library's message without its source-location tail.
std::string magick_message(std::exception const& error);
