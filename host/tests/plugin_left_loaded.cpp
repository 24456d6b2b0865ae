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

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SCRATCH_FOLDER PLUGIN...\n", argv[0]);
        return 2;
    }
    // The event record is on, so the runtime's record is in use at the end too.
    x9host::recordEvents(true);
    for (int i = 2; i < argc; ++i) {
        const std::string path = std::string(argv[1]) + "/left" + std::to_string(i) + ".dat";
        // Neither is ever deleted: the program ends with both alive.
        auto* plugin = new x9host::Plugin(argv[i]);
        auto* decl = new x9host::Declaration(x9host::textFieldParams(path, 10));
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
