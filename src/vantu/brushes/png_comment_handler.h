#pragma once

#include <cstdio>
#include <memory>
#include <string>

// Reads and writes the "Comment" text of a PNG file through an open C stream. The file
// library implements it and registers one instance where the application starts;
// gradients carry their record in it.
class PngCommentHandler
{
public:
    virtual ~PngCommentHandler() = default;

    // Reads the comment of the PNG open in file into text (UTF-8). False when the file
    // cannot be read whole or holds no comment. The stream stays open.
    virtual bool ReadPngComment(FILE* file, std::string* text) = 0;
    // Writes text as the comment of the existing PNG open for update in file, in place of
    // an earlier comment. True when every byte was written. The stream stays open.
    virtual bool WritePngComment(FILE* file, std::string const& text) = 0;

    // The process-wide handler; null until one is registered. Thread-safe.
    static std::shared_ptr<PngCommentHandler> Get();
    // Replaces the registered handler (null unregisters).
    static void Register(std::shared_ptr<PngCommentHandler> handler);
};
