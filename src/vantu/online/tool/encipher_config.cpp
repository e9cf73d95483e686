// Build-time tool: enciphers the checked-in default gallery configuration into the bytes
// that the application carries as a resource.

#include "vantu/online/online_cipher.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

// Reads the whole plain text in binary mode, enciphers it with the routine the application shares,
// writes the result to a temporary file beside the output and renames that over the output. The
// inner block closes the stream, and so flushes it, before the rename. The exit code is 2 for a
// wrong argument count and 1 for a reported file error.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <plain text> <enciphered output>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string out = online_cipher::encipher_gallery_config(text);
    const std::string temp = std::string(argv[2]) + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file.write(out.data(), static_cast<std::streamsize>(out.size()));
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", temp.c_str());
            return 1;
        }
    }
    if (std::rename(temp.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "cannot replace %s\n", argv[2]);
        return 1;
    }
    return 0;
}
