#pragma once

#include <type_traits>

// Alpha form of a colour: straight (colour channels independent of alpha) or
// premultiplied (each colour channel already multiplied by alpha).
using AlphaStraight = std::integral_constant<bool, false>;
using AlphaPremultiplied = std::integral_constant<bool, true>;

// A four-channel colour, red, green, blue, alpha in this order in memory.
// P is AlphaStraight or AlphaPremultiplied; the two forms are distinct types so
// that a straight colour can only reach a premultiplied one through the
// premultiplying assignment below.
template <typename T, typename P>
struct ColorA
{
    using Channel = T;
    using AlphaForm = P;

    T r;
    T g;
    T b;
    T a;

    ColorA() = default;
    ColorA(ColorA const&) = default;
    ColorA& operator=(ColorA const&) = default;

    // Premultiplies: straight 8-bit colour into the premultiplied 8-bit form.
    template <typename Q, bool B = P::value,
              typename std::enable_if<B && !Q::value && std::is_same<T, unsigned char>::value, int>::type = 0>
    ColorA& operator=(ColorA<T, Q> const& straight)
    {
        if (static_cast<void const*>(&straight) == static_cast<void const*>(this))
            return *this;
        unsigned char const alpha = straight.a;
        float const f = alpha / 255.0f;
        float const limit = static_cast<float>(alpha);
        r = Premultiply(straight.r, f, limit);
        g = Premultiply(straight.g, f, limit);
        b = Premultiply(straight.b, f, limit);
        a = alpha;
        return *this;
    }

    friend bool operator==(ColorA const& x, ColorA const& y)
    {
        return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
    }
    friend bool operator!=(ColorA const& x, ColorA const& y) { return !(x == y); }

private:
    static unsigned char Premultiply(unsigned char c, float f, float limit)
    {
        float const v = c * f;
        return static_cast<unsigned char>(v < limit ? v : limit);
    }
};

// Straight 8-bit colour: palette, gradient and user colours, and colours in signals.
using ColorAuc = ColorA<unsigned char, AlphaStraight>;
// Premultiplied 8-bit colour: the pixel type of Image.
using ColorAucP = ColorA<unsigned char, AlphaPremultiplied>;
// Float colours (components 0..1), straight and premultiplied.
using ColorAf = ColorA<float, AlphaStraight>;
using ColorAfP = ColorA<float, AlphaPremultiplied>;

static_assert(sizeof(ColorAucP) == 4 && std::is_trivially_copyable<ColorAucP>::value,
              "an 8-bit colour is exactly its four bytes");

// Premultiplied form of a straight 8-bit colour (the premultiplying assignment).
inline ColorAucP Premultiplied(ColorAuc const& straight)
{
    ColorAucP p;
    p = straight;
    return p;
}
