// Everything a vrxload run will do and touch, settled before anything is
// opened: the commands, the INI file and the slots filled from it and from the
// options, every image each command sends (ticked or not where the sequence
// sends it anyway) with the stamp it was checked at, the scripts, the port and
// the files the run writes. A run that cannot finish is refused here, whole:
// a rack never half-programs a board and then stops on a configuration error,
// and no file the run writes can be one it reads or the port itself.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "app/ini_location.h"
#include "cli/plan/cli_options.h"
#include "cli/plan/slot_model.h"
#include "files/image_file.h"
#include "port/port_map.h"

namespace vrx::cli {

class ImageShelf;

class ConsoleOutput;

struct IniChoice {
    QString file;
    QString folder;  // relative paths in it resolve here
    bool explicitFile = false;
    IniLocation location;  // where the window's INI file was looked for
};

// The port the run opens: COMn as the window maps it, or the device --port names.
struct RunPort {
    int number = 1;
    QString device;  // --port DEVICE; "" when a COMn was chosen
    PortMap map{{}, {}};

    // The device COMn stands for in this run.
    QString deviceFor(int port) const;
    // How the opened port is described before the boot ID wait.
    QString description() const;
};

// An image a command of the run sends, as it was when it was checked.
struct PlannedImage {
    int slot = 0;
    QString path;
    ImageStamp stamp;
};

struct RunPlan {
    CliOptions options;
    IniChoice ini;
    SlotModel slotModel;
    RunPort port;
    std::vector<PlannedImage> images;
};

struct PreparedRun {
    std::unique_ptr<RunPlan> plan;  // empty when refused
    QString refusal;                // why, without the "vrxload: " prefix
};

// Checks the whole run of `options` and settles it. A missing default INI
// file shows the window's "No file" box on `out` when a command wants one of
// its slots. `programFolder` is where the window's INI file is looked for
// first.
// `shelf`: where the images are read, shared by the boards of a run (each
// image read once for all of them); nullptr reads the plan's own.
PreparedRun PrepareRun(const CliOptions& options, const QString& programFolder, ConsoleOutput& out,
                       ImageShelf* shelf = nullptr);

// A leading "~" or "~/" in a file name the shell left alone ("--trace=~/t")
// is the home folder, as the INI file's [PORTS] reads it.
QString WithHomeFolder(const QString& name);

}  // namespace vrx::cli
