// A host program that loads plug-ins, works with a file through each and
// exits without unloading them or dropping its declarations, as any program
// may. The plug-ins' module end then runs during the process's own teardown
// and calls back into the runtime; the program must still exit cleanly.
//   plugin_left_loaded SCRATCH_FOLDER PLUGIN...
#include <cstdio>
#include <string>

#include "abi/drv_op.h"
#include "app/driver_call.h"
#include "runtime/host_control.h"

// What this program leaves alive at its end it leaves on purpose, and the
// drivers' blocks hang from packed records where a leak checker does not
// look for pointers: leak checking is off here, while the address checks of
// the teardown, which this program is for, stay on.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_options() {
    return "detect_leaks=0";
}

namespace {

// Never deleted: the program ends with every plug-in and declaration alive.
constexpr int kMostPlugins = 8;
x9host::Plugin* plugins[kMostPlugins];
x9host::Declaration* declarations[kMostPlugins];

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc - 2 > kMostPlugins) {
        std::fprintf(stderr, "usage: %s SCRATCH_FOLDER PLUGIN...\n", argv[0]);
        return 2;
    }
    // The event record is on, so the runtime's record is in use at the end too.
    x9host::recordEvents(true);
    for (int i = 2; i < argc; ++i) {
        const std::string path = std::string(argv[1]) + "/left" + std::to_string(i) + ".dat";
        auto* plugin = plugins[i - 2] = new x9host::Plugin(argv[i]);
        auto* decl = declarations[i - 2] =
            new x9host::Declaration(x9host::textFieldParams(path, 10));
        if (x9host::callDriver(*plugin, *decl, Create).err != 0 ||
            x9host::callDriver(*plugin, *decl, Open, {0x12}).err != 0) {
            std::fprintf(stderr, "cannot open %s through %s\n", path.c_str(), argv[i]);
            return 1;
        }
        decl->setRecord("kept");
        if (x9host::callDriver(*plugin, *decl, Add).err != 0) return 1;
    }
    return 0;
}
