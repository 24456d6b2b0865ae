// What the processor offers beyond the build's baseline, asked once as a
// plug-in loads, for the paths that have a form built for more.
#pragma once

namespace drv {

#if defined(__x86_64__) || defined(__i386__)
// The processor's features must be read in before a static initialiser may
// test them. Inline, so that every file of a plug-in sees the one answer,
// made before the objects of any file that includes this one.
inline const bool avx2Present = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace drv
