// Shared by the driver fuzz targets: the two plug-ins loaded once, a scratch
// folder of this process and file helpers.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "app/driver_call.h"
#include "runtime/host_control.h"
#include "testing/temp_folder.h"

namespace x9fuzz {

inline const x9host::Plugin& dosPlugin() {
    static const x9host::Plugin plugin(X9DOSX_PATH);
    return plugin;
}

inline const x9host::Plugin& asciiPlugin() {
    static const x9host::Plugin plugin(X9ASCX_PATH);
    return plugin;
}

// One folder per fuzzing process, so parallel jobs never share a file.
inline const x9testing::TempFolder& scratchFolder() {
    static const x9testing::TempFolder folder{"x9fuzz"};
    return folder;
}

inline std::string scratchFile(const std::string& name) {
    return scratchFolder().file(name);
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline x9host::CallResult call(const x9host::Plugin& plugin, x9host::Declaration& decl,
                               int32_t code, const std::vector<intptr_t>& args = {},
                               const std::vector<std::string>& strings = {}) {
    return x9host::callDriver(plugin, decl, code, args, strings);
}

}  // namespace x9fuzz
