#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

// The 23 blend modes shared by the layers, the simple brush and the artwork file.
// Modes 0 to 18 are separable (each colour channel by one formula); 19 to 22 go
// through hue, saturation and value.
struct ColorMixMode
{
    // Fixed to int: a mode read from unchecked text (presets, files) may hold any int
    // value without that being undefined; users test IsValid before indexing with it.
    enum Enum : int
    {
        NORMAL = 0,
        ADDITIVE = 1,
        SUBTRACTIVE = 2,
        LINEAR_BURN = 3,
        DARKEN = 4,
        LIGHTEN = 5,
        MULTIPLY = 6,
        SCREEN = 7,
        COLOR_DODGE = 8,
        COLOR_BURN = 9,
        OVERLAY = 10,
        HARD_LIGHT = 11,
        SOFT_LIGHT = 12,
        VIVID_LIGHT = 13,
        LINEAR_LIGHT = 14,
        PIN_LIGHT = 15,
        HARD_MIX = 16,
        DIFFERENCE = 17,
        EXCLUSION = 18,
        HUE = 19,
        SATURATION = 20,
        COLOR = 21,
        LUMINOSITY = 22
    };
    static constexpr int COUNT = 23;

    static constexpr bool IsValid(int mode) { return mode >= 0 && mode < COUNT; }
    static constexpr bool IsHsv(int mode) { return mode >= HUE && mode <= LUMINOSITY; }
    // Each colour channel by one formula of its own channels (the vector row kernels).
    static constexpr bool IsSeparable(int mode) { return mode >= NORMAL && mode < HUE; }

    // The enumerator name, the text stored in the artwork and exchange files ("NORMAL").
    // Null for a value outside the enumeration.
    static char const* GetName(Enum mode);
    // The text the layers panel shows ("Linear Dodge"). Null outside the enumeration.
    static char const* GetLabel(Enum mode);
    // The mode whose enumerator name is `name`; false (and `mode` untouched) for none.
    static bool FromName(std::string const& name, Enum& mode);

    // True when a table of rows with a `mode` member holds one row per mode, row i for
    // mode i: for static_asserts beside the tables keyed by mode.
    template <class Row, std::size_t N>
    static constexpr bool IsTableInModeOrder(Row const (&rows)[N])
    {
        if (N != static_cast<std::size_t>(COUNT))
            return false;
        for (std::size_t i = 0; i < N; ++i) {
            if (static_cast<std::size_t>(rows[i].mode) != i)
                return false;
        }
        return true;
    }

    // Calls F<std::integral_constant<Enum, mode>>::f(args...) through F's table of 23
    // entries, so that a mode costs one lookup and one indirect call per operation.
    // A mode outside the enumeration calls nothing (logged; asserts in debug builds).
    template <template <class> class F, class... Args>
    static void EnumToFunctionTemplateArg(Enum mode, Args&&... args);
};

// One line on the error stream for a breached caller contract; stops debug builds.
void color_mix_report_breach(char const* what);

namespace color_mix_detail {

template <class FunctionPointer>
struct DispatchSignature;

template <class R, class... P>
struct DispatchSignature<R (*)(P...)>
{
    using Function = std::function<R(P...)>;
};

// The dispatch table of one kernel template: entry i wraps F's kernel for mode i.
// Built on first use (thread-safe static initialisation), destroyed at exit.
template <template <class> class F>
struct DispatchTable
{
    template <int M>
    using Kernel = F<std::integral_constant<ColorMixMode::Enum, static_cast<ColorMixMode::Enum>(M)>>;
    using Function = typename DispatchSignature<decltype(&Kernel<0>::f)>::Function;
    using Table = std::array<Function, ColorMixMode::COUNT>;

    template <std::size_t... I>
    static Table Build(std::index_sequence<I...>)
    {
        return Table{{Function(&Kernel<static_cast<int>(I)>::f)...}};
    }

    static Table const& Get()
    {
        static Table const table = Build(std::make_index_sequence<ColorMixMode::COUNT>());
        return table;
    }
};

} // namespace color_mix_detail

template <template <class> class F, class... Args>
void ColorMixMode::EnumToFunctionTemplateArg(Enum mode, Args&&... args)
{
    if (!IsValid(static_cast<int>(mode))) {
        color_mix_report_breach("ColorMixMode::EnumToFunctionTemplateArg: mode outside 0..22");
        return;
    }
    color_mix_detail::DispatchTable<F>::Get()[static_cast<std::size_t>(mode)](std::forward<Args>(args)...);
}
