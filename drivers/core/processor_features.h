// What the processor offers beyond the build's baseline, asked once as a
// plug-in loads, and the one switch that picks the form of every path that
// has a form built for more: Next's line scan, Add's short path, CLIP.
#pragma once

#include <cstdlib>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The build can make AVX2 forms beside the narrow ones.
#define X9_WIDE_FORMS 1
#endif

namespace drv {

#if defined(X9_WIDE_FORMS)
// The processor's features must be read in before a static initialiser may
// test them. Inline, so that every file of a plug-in sees the one answer,
// made before the objects of any file that includes this one.
inline const bool avx2Present = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// Whether the wide forms run: where the processor has AVX2, unless
// X9_NARROW_FORMS is set in the environment as the plug-in loads, so that
// the tests can run the narrow forms on such a processor too.
inline bool wideFormsInUse = avx2Present && !std::getenv("X9_NARROW_FORMS");
#else
inline constexpr bool wideFormsInUse = false;
#endif

// For tests in one process: true takes the wide forms where the processor
// has them, false the narrow ones. Answers whether the wide forms are now
// in use.
inline bool useWideForms(bool on) {
#if defined(X9_WIDE_FORMS)
    wideFormsInUse = on && avx2Present;
    return wideFormsInUse;
#else
    (void)on;
    return false;
#endif
}

}  // namespace drv
