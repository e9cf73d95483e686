// The vector types of one instruction-set level and the few operations the lane code takes
// from the instruction set itself, for VZ_BLEND_LANES lanes of 32 bits: 4 (SSE2), 8 (AVX2,
// or AVX-512 VL's mask registers with VZ_BLEND_MASK_REGISTERS) or 16 (AVX-512 F and BW).
//
// Private to blend_simd_kernels.h, which the files that build lane code for one level
// include (blend_simd_*.cpp, brush_stamp_rows_*.cpp) below their instruction-set pragma and
// VZ_BLEND_LANES (no include guard: once per instruction set). Everything here has internal
// linkage, so no function built for one instruction set is shared with another file.

namespace {

typedef float VF __attribute__((vector_size(VZ_BLEND_LANES * 4)));
typedef int VI __attribute__((vector_size(VZ_BLEND_LANES * 4)));
typedef unsigned VU __attribute__((vector_size(VZ_BLEND_LANES * 4)));
typedef short VS __attribute__((vector_size(VZ_BLEND_LANES * 4)));
typedef unsigned short VH __attribute__((vector_size(VZ_BLEND_LANES * 4)));
typedef float VFH __attribute__((vector_size(VZ_BLEND_LANES * 2)));
typedef double VDH __attribute__((vector_size(VZ_BLEND_LANES * 4)));

#if VZ_BLEND_LANES == 16

// The zero-masked and merge-masked forms: the plain ones trip false uninitialised warnings
// in GCC 12.
inline VF VSqrt(VF x)
{
    return (VF)_mm512_maskz_sqrt_ps(static_cast<__mmask16>(0xffff), (__m512)x);
}

inline VF VMin(VF a, VF b)
{
    return (VF)_mm512_mask_min_ps((__m512)a, 0xffff, (__m512)a, (__m512)b);
}

inline VF VMax(VF a, VF b)
{
    return (VF)_mm512_mask_max_ps((__m512)a, 0xffff, (__m512)a, (__m512)b);
}

inline bool AllZero(VI m)
{
    return _mm512_test_epi32_mask((__m512i)m, (__m512i)m) == 0;
}

inline unsigned LaneBits(VI m)
{
    return _mm512_cmplt_epi32_mask((__m512i)m, _mm512_setzero_si512());
}

inline VU MulHiU16(VU a, VU b)
{
    return (VU)_mm512_mulhi_epu16((__m512i)a, (__m512i)b);
}

inline VU AvgU16(VU a, VU b)
{
    return (VU)_mm512_avg_epu16((__m512i)a, (__m512i)b);
}

// Each byte's sum, limited to 255.
inline VU AddsU8(VU a, VU b)
{
    return (VU)_mm512_adds_epu8((__m512i)a, (__m512i)b);
}

// The first n words at p (0 < n < 16) and zeros after them; nothing past them is read.
inline VU LoadFirst(std::uint32_t const* p, std::ptrdiff_t n)
{
    return (VU)_mm512_maskz_loadu_epi32(static_cast<__mmask16>((1u << n) - 1u), p);
}

// The first n words of v to p (0 < n < 16); nothing past them is written.
inline void StoreFirst(std::uint32_t* p, VU v, std::ptrdiff_t n)
{
    _mm512_mask_storeu_epi32(p, static_cast<__mmask16>((1u << n) - 1u), (__m512i)v);
}

#elif VZ_BLEND_LANES == 8

inline VF VSqrt(VF x)
{
    return (VF)_mm256_sqrt_ps((__m256)x);
}

inline VF VMin(VF a, VF b)
{
    return (VF)_mm256_min_ps((__m256)a, (__m256)b);
}

inline VF VMax(VF a, VF b)
{
    return (VF)_mm256_max_ps((__m256)a, (__m256)b);
}

inline bool AllZero(VI m)
{
    return _mm256_testz_si256((__m256i)m, (__m256i)m) != 0;
}

inline unsigned LaneBits(VI m)
{
    return static_cast<unsigned>(_mm256_movemask_ps((__m256)m));
}

inline VU MulHiU16(VU a, VU b)
{
    return (VU)_mm256_mulhi_epu16((__m256i)a, (__m256i)b);
}

inline VU AvgU16(VU a, VU b)
{
    return (VU)_mm256_avg_epu16((__m256i)a, (__m256i)b);
}

// Each byte's sum, limited to 255.
inline VU AddsU8(VU a, VU b)
{
    return (VU)_mm256_adds_epu8((__m256i)a, (__m256i)b);
}

#if defined(VZ_BLEND_MASK_REGISTERS)

// Eight lanes with AVX-512 VL: masked moves through a mask register.

// The first n words at p (0 < n < 8) and zeros after them; nothing past them is read.
inline VU LoadFirst(std::uint32_t const* p, std::ptrdiff_t n)
{
    return (VU)_mm256_maskz_loadu_epi32(static_cast<__mmask8>((1u << n) - 1u), p);
}

// The first n words of v to p (0 < n < 8); nothing past them is written.
inline void StoreFirst(std::uint32_t* p, VU v, std::ptrdiff_t n)
{
    _mm256_mask_storeu_epi32(p, static_cast<__mmask8>((1u << n) - 1u), (__m256i)v);
}

#else

// All ones in the first n lanes (0 < n < 8).
inline __m256i FirstLanes(std::ptrdiff_t n)
{
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n)),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// The first n words at p (0 < n < 8) and zeros after them; nothing past them is read.
inline VU LoadFirst(std::uint32_t const* p, std::ptrdiff_t n)
{
    return (VU)_mm256_maskload_epi32(reinterpret_cast<int const*>(p), FirstLanes(n));
}

// The first n words of v to p (0 < n < 8); nothing past them is written.
inline void StoreFirst(std::uint32_t* p, VU v, std::ptrdiff_t n)
{
    _mm256_maskstore_epi32(reinterpret_cast<int*>(p), FirstLanes(n), (__m256i)v);
}

#endif

#elif VZ_BLEND_LANES == 4

inline VF VSqrt(VF x)
{
    return (VF)_mm_sqrt_ps((__m128)x);
}

inline VF VMin(VF a, VF b)
{
    return (VF)_mm_min_ps((__m128)a, (__m128)b);
}

inline VF VMax(VF a, VF b)
{
    return (VF)_mm_max_ps((__m128)a, (__m128)b);
}

inline bool AllZero(VI m)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8((__m128i)m, _mm_setzero_si128())) == 0xffff;
}

inline unsigned LaneBits(VI m)
{
    return static_cast<unsigned>(_mm_movemask_ps((__m128)m));
}

inline VU MulHiU16(VU a, VU b)
{
    return (VU)_mm_mulhi_epu16((__m128i)a, (__m128i)b);
}

inline VU AvgU16(VU a, VU b)
{
    return (VU)_mm_avg_epu16((__m128i)a, (__m128i)b);
}

// Each byte's sum, limited to 255.
inline VU AddsU8(VU a, VU b)
{
    return (VU)_mm_adds_epu8((__m128i)a, (__m128i)b);
}

// The low 16-bit field of each 32-bit lane of a and of b, a's lanes first (fields below
// 32768).
inline VH PackLow16(VU a, VU b)
{
    return (VH)_mm_packs_epi32((__m128i)a, (__m128i)b);
}

// Each 16-bit field of the first (second) half of x in both fields of a 32-bit lane: the
// lanes PackLow16 took from a (from b), in their order.
inline VU SpreadFirst16(VH x)
{
    return (VU)_mm_unpacklo_epi16((__m128i)x, (__m128i)x);
}

inline VU SpreadSecond16(VH x)
{
    return (VU)_mm_unpackhi_epi16((__m128i)x, (__m128i)x);
}

// The first n words at p (0 < n < 4) and zeros after them; nothing past them is read.
inline VU LoadFirst(std::uint32_t const* p, std::ptrdiff_t n)
{
    VU v = {};
    std::memcpy(&v, p, static_cast<std::size_t>(n) * sizeof(std::uint32_t));
    return v;
}

// The first n words of v to p (0 < n < 4); nothing past them is written.
inline void StoreFirst(std::uint32_t* p, VU v, std::ptrdiff_t n)
{
    std::memcpy(p, &v, static_cast<std::size_t>(n) * sizeof(std::uint32_t));
}

#else
#error "VZ_BLEND_LANES is 4, 8 or 16"
#endif

} // namespace
