// The per-pixel kernels are plain loops that the compiler vectorises. On x86
// each is also built for AVX2, twice as wide as the SSE2 baseline every x86
// build may assume, and the wider build is chosen when it is called, on
// processors that have it. Some kernels have a third build for AVX-512 (with
// byte and word lanes and 32 registers), chosen on 64-bit x86 where the
// processor offers it. Every build gives the same bytes; the tests run each
// against its reference.
#pragma once

namespace zev {

// Which build of a kernel runs: the widest the processor offers, the widest
// up to AVX2, or the baseline one. The tests check the narrower builds on
// processors that have wider ones too.
enum class VectorUnits { kWidest, kUpToAvx2, kBaseline };

// Every choice, for the tests and benchmarks that run each build.
inline constexpr VectorUnits kEveryVectorUnits[] = {VectorUnits::kWidest, VectorUnits::kUpToAvx2,
                                                    VectorUnits::kBaseline};

inline const char* vectorUnitsName(VectorUnits units) {
    switch (units) {
    case VectorUnits::kWidest:
        return "widest build";
    case VectorUnits::kUpToAvx2:
        return "AVX2 build";
    case VectorUnits::kBaseline:
        break;
    }
    return "baseline build";
}

// 32-bit Windows keeps its stack only 4-byte aligned, which 32-byte spills
// cannot rely on, so it keeps the baseline.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) &&               \
    !defined(_WIN32)
#define ZEVSEG_WIDE_VECTORS 1
// A wrapper compiled for AVX2 with every call inside it inlined, so that the
// kernel body it calls is vectorised for the wider registers.
#define ZEVSEG_WIDE_KERNEL __attribute__((target("avx2"), flatten))
#else
// Elsewhere the wide wrapper is the baseline build, and never chosen.
#define ZEVSEG_WIDE_KERNEL
#endif

// The AVX-512 builds need the 64-bit register file: 32-bit code has only
// eight vector registers, too few for the kernels that want this build.
#if defined(ZEVSEG_WIDE_VECTORS) && defined(__x86_64__)
#define ZEVSEG_WIDEST_VECTORS 1
#define ZEVSEG_WIDEST_TARGET "avx2,avx512f,avx512bw,avx512vl"
#endif

inline bool wideVectorsChosen(VectorUnits units) {
#ifdef ZEVSEG_WIDE_VECTORS
    return units != VectorUnits::kBaseline && __builtin_cpu_supports("avx2");
#else
    static_cast<void>(units);
    return false;
#endif
}

// Whether a kernel with an AVX-512 build runs it; false wherever
// wideVectorsChosen is, so that a kernel can test this first.
inline bool widestVectorsChosen(VectorUnits units) {
#ifdef ZEVSEG_WIDEST_VECTORS
    return units == VectorUnits::kWidest && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#else
    static_cast<void>(units);
    return false;
#endif
}

} // namespace zev
