// PNG and JPEG comments: any bytes as a file, every read and write on it.
#include "vantu/files/metadata_handler.h"

#include <cstdint>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A memory file holding the bytes, open for update at its start.
FILE* MemoryFile(uint8_t const* data, std::size_t size)
{
    int const fd = memfd_create("fuzz_picture_comment", 0);
    if (fd < 0)
        return nullptr;
    // An empty input skips the write and leaves an empty file; a short write counts as failure, so
    // a truncated input is not passed on.
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return nullptr;
    }
    // The write leaves the offset at the end, and the stream starts from the descriptor's offset.
    lseek(fd, 0, SEEK_SET);
    FILE* file = fdopen(fd, "r+b");
    // On success the stream owns the descriptor, so the caller's fclose releases both.
    if (!file)
        close(fd);
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    for (int op = 0; op < 5; ++op) {
        // A fresh copy for each operation, since cases 2 and 4 may change the file.
        FILE* file = MemoryFile(data, size);
        if (!file)
            return 0;
        MetadataHandler handler;
        switch (op) {
            case 0:
                handler.ReadPngComment(file);
                break;
            case 1:
                handler.HasPngComment(file);
                break;
            case 2:
                if (handler.WritePngComment(file, "fuzz comment")) {
                    // The read back must start at the beginning, wherever the write left the
                    // position.
                    std::rewind(file);
                    handler.ReadPngComment(file);
                }
                break;
            case 3:
                handler.ReadJpegComment(file);
                break;
            case 4:
                if (handler.WriteJpegComment(file, "fuzz")) {
                    std::rewind(file);
                    handler.ReadJpegComment(file);
                }
                break;
        }
        std::fclose(file);
    }
    return 0;
}
