// Shared by the tests that hold a plug-in's short paths to its general ones:
// each plug-in is also built to take every call the general way, and both
// builds take the same calls; what each side answers is compared as text.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "app/driver_call.h"

namespace x9test {

struct PluginPair {
    const x9host::Plugin& fast;
    const x9host::Plugin& general;
};

inline const PluginPair& dosPlugins() {
    static const x9host::Plugin fast(X9DOSX_PATH), general(X9DOSX_GENERAL_PATH);
    static const PluginPair pair{fast, general};
    return pair;
}

inline const PluginPair& asciiPlugins() {
    static const x9host::Plugin fast(X9ASCX_PATH), general(X9ASCX_GENERAL_PATH);
    static const PluginPair pair{fast, general};
    return pair;
}

// A call's answer, the block's bookkeeping after it and the record.
inline std::string blockState(x9host::Declaration& decl, const x9host::CallResult& result,
                              int32_t recordLength) {
    std::ostringstream out;
    out << "ret=" << result.ret << " err=" << result.err;
    if (const Drv_FCB* fcb = decl.block())
        out << " cur=" << fcb->currentPosition << " next=" << fcb->nextPosition
            << " last=" << fcb->lastTransfer << " size=" << fcb->fileSize
            << " flags=" << int{fcb->driverFlags} << " lastError=" << fcb->lastError
            << " lastOp=" << fcb->lastOperation;
    out << " record="
        << std::string(reinterpret_cast<const char*>(decl.record()),
                       static_cast<std::size_t>(recordLength));
    return out.str();
}

}  // namespace x9test
