/*
 * Guards Magick++ start-up so that concurrent callers wait for one initialisation, and trims
 * exception texts.
 */
#include "vantu/files/psd_magick.h"

#include <Magick++.h>

#include <mutex>

void initialize_magick()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Magick::InitializeMagick(nullptr);
#if defined(__SANITIZE_THREAD__)
        Magick::ResourceLimits::thread(1);
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
        Magick::ResourceLimits::thread(1);
#endif
#endif
    });
}

std::string magick_message(std::exception const& error)
{
    std::string text = error.what();
    // Cuts at the first marker: "bad image @ error/a.c/1" becomes "bad image"; text without one
    // stays whole.
    std::size_t const at = text.find(" @ ");
    if (at != std::string::npos)
        text.erase(at);
    return text;
}
