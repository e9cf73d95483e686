#include "vantu/brushes/png_comment_handler.h"

#include <mutex>

namespace {

std::mutex& registry_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<PngCommentHandler>& registered()
{
    static std::shared_ptr<PngCommentHandler> handler;
    return handler;
}

} // namespace

std::shared_ptr<PngCommentHandler> PngCommentHandler::Get()
{
    std::lock_guard<std::mutex> lock(registry_mutex());
    return registered();
}

void PngCommentHandler::Register(std::shared_ptr<PngCommentHandler> handler)
{
    std::shared_ptr<PngCommentHandler> old;
    {
        std::lock_guard<std::mutex> lock(registry_mutex());
        old = registered();
        registered() = std::move(handler);
    }
    // The old handler, if this was its last user, goes outside the lock.
}
