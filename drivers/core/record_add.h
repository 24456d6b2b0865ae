// Add's short path, written once for both record layers: a record behind the
// last, in a file that no other open writes (its size is the cached one, and
// no lock is taken), placed in the window where it stands, or in the next one
// once this one has gone out (the write rule: it goes out when the next
// record does not fit). It takes the general path's steps, less those that
// cannot apply; everything else goes the long way.
//
// A record layer brings what is its own as a Kind:
//   takesShortAdd(fcb)      whether the short path serves the block
//   bytesNarrow(fcb)        how many of the record's bytes go out (CLIP's
//   bytesWide(fcb)          cut), in each form; the wide one built for AVX2
//   trailerLength(fcb)      how many bytes follow them (a line's terminator)
//   writeTrailer(fcb, at)   writes those at `at`
//   addGeneral(fcb)         the long way
// The steps are in line in each form, so that an ordinary Add calls nothing
// on its way.
#pragma once

#include <cstring>

#include "core/block_copy.h"
#include "core/processor_features.h"
#include "core/record_steps.h"

namespace drv {

// The trailer behind the count bytes of the record at `into`, and the
// block's bookkeeping of the record written at `at`.
template <class Kind>
[[gnu::always_inline]] inline void settleAdd(Drv_FCB& fcb, uint8_t* into, uint32_t at,
                                             uint32_t count) {
    const uint32_t written = count + Kind::trailerLength(fcb);
    Kind::writeTrailer(fcb, into + count);
    startWrite(fcb, at);
    fcb.fileSize = at + written;
    settleWrite(fcb, written);
}

// The record of count bytes and its trailer placed in the window where it
// stands, and the block settled: `into` says where the record's bytes go,
// for the caller to copy last, so that nothing is kept across the copy.
// False, with nothing changed, otherwise.
template <class Kind>
[[gnu::always_inline]] inline bool placeAdd(Drv_FCB& fcb, uint32_t count, uint8_t*& into) {
    const uint32_t at = fcb.fileSize;
    const uint32_t written = count + Kind::trailerLength(fcb);
    if (!shortEndsBeforeEdge(at, written) || !fcb.file->reserveInWindow(at, written, into))
        return false;
    settleAdd<Kind>(fcb, into, at, count);
    return true;
}

template <class Kind>
[[gnu::noinline]] int32_t addGeneral(Drv_FCB& fcb) {
    return Kind::addGeneral(fcb);
}

// The record that did not fit behind the window: the window goes out, and
// the record opens the next one. A failed write-out refuses the record, as
// the long way does (an append at the end leaves nothing to take back).
template <class Kind>
[[gnu::noinline]] int32_t addBehind(Drv_FCB& fcb, uint32_t count) {
    const uint32_t at = fcb.fileSize;
    const uint32_t written = count + Kind::trailerLength(fcb);
    if (!shortEndsBeforeEdge(at, written)) return addGeneral<Kind>(fcb);
    const BufferedFile::Reservation reserved = fcb.file->reserveInNextWindow(at, written);
    if (reserved.failed) {
        startWrite(fcb, at);
        return kErrAccessDenied;
    }
    if (!reserved.into) return addGeneral<Kind>(fcb);
    settleAdd<Kind>(fcb, reserved.into, at, count);
    std::memcpy(reserved.into, fcb.recordBuffer, count);
    return 0;
}

// The record's bytes copied by memcpy, answering the Add's 0: out of line,
// so that a form's Add reaches it by a jump and calls nothing itself (the
// wide one then keeps no stack frame, nor realigns one for AVX2).
[[gnu::noinline]] inline int32_t copyAdded(uint8_t* into, const uint8_t* from, uint32_t count) {
    std::memcpy(into, from, count);
    return 0;
}

// The two forms of the steps: what counts the record's bytes, and the copy
// of them into the window, the last step, which gives the Add's answer.
struct NarrowForm {
    template <class Kind>
    [[gnu::always_inline]] static uint32_t bytes(Drv_FCB& fcb) {
        return Kind::bytesNarrow(fcb);
    }
    [[gnu::always_inline]] static int32_t copy(uint8_t* into, const uint8_t* from, uint32_t count) {
        std::memcpy(into, from, count);
        return 0;
    }
};

#if defined(X9_WIDE_FORMS)
// Not always_inline: only the wide form's function, built for AVX2, can
// take these in line.
struct WideForm {
    template <class Kind>
    [[gnu::target("avx2")]] static uint32_t bytes(Drv_FCB& fcb) {
        return Kind::bytesWide(fcb);
    }
    [[gnu::target("avx2")]] static int32_t copy(uint8_t* into, const uint8_t* from,
                                                uint32_t count) {
        return copyInBlocks(into, from, count) ? 0 : copyAdded(into, from, count);
    }
};
#endif

template <class Kind, class Form>
[[gnu::always_inline]] inline int32_t addSteps(Drv_FCB& fcb) {
    if (!Kind::takesShortAdd(fcb)) return addGeneral<Kind>(fcb);
    const uint32_t count = Form::template bytes<Kind>(fcb);
    uint8_t* into;
    if (!placeAdd<Kind>(fcb, count, into)) return addBehind<Kind>(fcb, count);
    return Form::copy(into, fcb.recordBuffer, count);
}

template <class Kind>
[[gnu::noinline]] int32_t addNarrow(Drv_FCB& fcb) {
    return addSteps<Kind, NarrowForm>(fcb);
}

#if defined(X9_WIDE_FORMS)
// Flattened: the kind's wide steps and the wide copy, built for AVX2, can
// only be taken in line here.
template <class Kind>
[[gnu::target("avx2"), gnu::noinline, gnu::flatten]] int32_t addWide(Drv_FCB& fcb) {
    return addSteps<Kind, WideForm>(fcb);
}
#endif

// Add's short path in the form in use. Each form ends in a call of its
// own, so that this one is a jump.
template <class Kind>
int32_t addShort(Drv_FCB& fcb) {
#if defined(X9_WIDE_FORMS)
    if (wideFormsInUse) return addWide<Kind>(fcb);
#endif
    return addNarrow<Kind>(fcb);
}

}  // namespace drv
