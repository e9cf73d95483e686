#pragma once
// Layer bytes and the glow and blur run straight on a copy of them: what the effect dialogs'
// previews must equal, byte for byte.

#include "vantu/image/blur.h"
#include "vantu/image/image.h"

#include <cstring>
#include <vector>

namespace vz_test {

using Bytes = std::vector<unsigned char>;

inline Bytes BytesOf(Image const& image)
{
    auto const* p = reinterpret_cast<unsigned char const*>(image.GetPixels());
    return Bytes(p, p + static_cast<std::size_t>(image.GetWidth()) * image.GetHeight() * 4u);
}

inline ColorAucP Px(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    ColorAucP c;
    c.r = r;
    c.g = g;
    c.b = b;
    c.a = a;
    return c;
}

// The dialogs' effect on the bytes of a width × height layer, from their controls' values
// (the strength only for the glow).
inline Bytes EffectReference(Bytes const& source, int width, int height, bool glow, int radiusControl,
                             int strengthControl)
{
    Image image(width, height);
    std::memcpy(image.GetPixels(), source.data(), source.size());
    ImageEffects const* fx = ImageEffects::GetInstance();
    int const radius = static_cast<int>(fx->GetRadiusRange().ToValue(radiusControl));
    if (glow) {
        ImageEffects::Glow(&image, fx->GetGlowStrengthRange().ToValue(strengthControl), radius);
        ImageEffects::ReleaseGlowBuffers();
    } else {
        ImageEffects::FastBlur(&image, radius);
        ImageEffects::FastBlur(&image, radius);
        ImageEffects::ReleaseFastBlurBuffers();
    }
    return BytesOf(image);
}

} // namespace vz_test
