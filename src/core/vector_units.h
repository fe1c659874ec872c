// The per-pixel kernels are plain loops that the compiler vectorises. On x86
// each is also built for AVX2, twice as wide as the SSE2 baseline every x86
// build may assume, and the wider build is chosen when it is called, on
// processors that have it. Both builds give the same bytes; the tests run
// each against its reference.
#pragma once

namespace zev {

// Which build of a kernel runs: the widest the processor offers, or the
// baseline one (which the tests also check on processors with AVX2).
enum class VectorUnits { kWidest, kBaseline };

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

inline bool wideVectorsChosen(VectorUnits units) {
#ifdef ZEVSEG_WIDE_VECTORS
    return units == VectorUnits::kWidest && __builtin_cpu_supports("avx2");
#else
    static_cast<void>(units);
    return false;
#endif
}

} // namespace zev
