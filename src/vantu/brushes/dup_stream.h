#pragma once

#include <QFile>

#include <unistd.h>

#include <cstdio>

// A C stream on a duplicate of an open QFile's descriptor, closed on every path. The comment
// handler works on C streams; the QFile keeps its own descriptor.
class DupStream
{
public:
    DupStream(QFile& file, char const* mode)
    {
        int const fd = ::dup(file.handle());
        if (fd < 0)
            return;
        mStream = ::fdopen(fd, mode);
        if (!mStream)
            ::close(fd);
    }
    ~DupStream()
    {
        if (mStream)
            std::fclose(mStream);
    }
    DupStream(DupStream const&) = delete;
    DupStream& operator=(DupStream const&) = delete;

    FILE* Get() const { return mStream; }
    // Closes the stream; false when closing failed (buffered data not written).
    bool Close()
    {
        FILE* s = mStream;
        mStream = nullptr;
        return s && std::fclose(s) == 0;
    }

private:
    FILE* mStream = nullptr;
};
