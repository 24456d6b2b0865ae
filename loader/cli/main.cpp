// vrxload: the loader's sequences from the command line. Fills the slots from
// the INI file and the options as the window would, then runs the commands
// through the same Link as the window, on a local or network port, inside the
// event loop.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/file_paths.h"
#include "app/ini_file.h"
#include "app/ini_location.h"
#include "app/version.h"
#include "cli/cli_options.h"
#include "cli/command_runner.h"
#include "cli/console_dialogs.h"
#include "cli/console_front.h"
#include "cli/console_output.h"
#include "cli/counting_port_line.h"
#include "cli/interrupt_watch.h"
#include "cli/line_trace.h"
#include "cli/port_listing.h"
#include "cli/run_check.h"
#include "cli/slot_model.h"
#include "cli/terminal_session.h"
#include "link/link.h"
#include "link/loader_state.h"
#include "link/port_map.h"

namespace {

using namespace vrx::cli;

constexpr const char* kWindowIniName = "VRX5520_Loader.INI";

struct IniChoice {
    QString file;
    QString folder;  // relative paths in it resolve here
    bool explicitFile = false;
    vrx::IniLocation location;  // where the window's INI file was looked for
};

IniChoice chooseIni(const CliOptions& options) {
    if (!options.ini) {
        const vrx::IniLocation location =
            vrx::FindIniFile(QCoreApplication::applicationDirPath(), kWindowIniName);
        return {location.file, location.folder(), false, location};
    }
    const QFileInfo info(*options.ini);
    return {info.absoluteFilePath(), info.absolutePath(), true, {}};
}

// The window's start-up rules for its own INI file; a file named with --ini
// must be readable. A missing INI file is worth a word only when the commands
// want a slot that no --slot fills. False on a configuration error.
bool loadIni(const IniChoice& ini, const CliOptions& options, SlotModel& slotModel,
             ConsoleOutput& out) {
    if (ini.explicitFile) {
        const QFileInfo info(ini.file);
        if (!info.isFile() || !info.isReadable()) {
            out.diagnostic("cannot read the INI file " + ini.file);
            return false;
        }
    }
    if (vrx::FileExists(ini.file, true)) {
        slotModel.loadIni(ini.file, ini.folder);
    } else if (CommandsWantIniSlots(options)) {
        out.box("No file", vrx::MissingIniText(ini.location));
    }
    return true;
}

bool applySlotOptions(const CliOptions& options, SlotModel& slotModel, ConsoleOutput& out) {
    for (const SlotOption& s : options.slotFiles) {
        if (!slotModel.browse(s.slot, s.path)) {
            out.diagnostic(QString("--slot %1: cannot read %2").arg(s.slot).arg(s.path));
            return false;
        }
        if (s.address) slotModel.typeAddress(s.slot, *s.address);
    }
    for (int slot : options.untick) slotModel.setTicked(slot, false);
    return true;
}

// A file the run writes as it goes (--trace, --log): one that cannot be
// opened stops the run before the port opens. False after saying why.
bool openRunFile(QFile& file, const char* what, ConsoleOutput& out) {
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return true;
    out.diagnostic(QString("cannot write the %1 file ").arg(what) + file.fileName() + ": " +
                   file.errorString());
    return false;
}

// Says at once that a run file could not be written; the run fails at its end.
std::function<void(const QString&)> warnWriteFailed(const char* what, const QString& path,
                                                    ConsoleOutput& out) {
    return [what, path, &out](const QString& why) {
        out.diagnostic(QString("warning: cannot write the %1 file ").arg(what) + path + ": " + why);
    };
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    ConsoleOutput out(stdout, stderr, false);
    const ParsedCommandLine parsed = ParseCommandLine(app.arguments().mid(1));
    if (!parsed.options) {
        out.diagnostic(parsed.error + " (see vrxload --help)");
        return kExitUsage;
    }
    const CliOptions& options = *parsed.options;
    if (options.help) {
        std::fputs(UsageText().toLocal8Bit().constData(), stdout);
        return kExitOk;
    }
    if (options.version) {
        std::printf("vrxload %s\n", vrx::kVersionText);
        return kExitOk;
    }
    out.setQuiet(options.quiet);

    vrx::LoaderState& state = vrx::loaderState();
    state.sSlotName = vrx::SlotNames();
    const IniChoice ini = chooseIni(options);
    state.sIniFile = ini.file;
    SlotModel slotModel;
    if (!loadIni(ini, options, slotModel, out) || !applySlotOptions(options, slotModel, out))
        return kExitUsage;
    // Before anything is opened: a run that cannot finish must not start.
    if (const auto problem = FindImageProblem(options.commands, slotModel, options.untick)) {
        out.diagnostic(*problem);
        return kExitUsage;
    }
    if (const auto problem = FindCommandProblem(options.commands, slotModel)) {
        out.diagnostic(*problem);
        return kExitUsage;
    }
    if (const auto problem = FindTraceProblem(options.trace, ini.file, slotModel)) {
        out.diagnostic(*problem);
        return kExitUsage;
    }
    if (const auto problem = FindTraceProblem(options.log, ini.file, slotModel, "--log")) {
        out.diagnostic(*problem);
        return kExitUsage;
    }
    if (!options.log.isEmpty() && !options.trace.isEmpty() &&
        QFileInfo(options.log).absoluteFilePath() == QFileInfo(options.trace).absoluteFilePath()) {
        out.diagnostic("--log " + options.log + " is the --trace file");
        return kExitUsage;
    }

    int port = 1;
    QString device;
    if (!options.port.isEmpty()) {
        if (const auto com = ComPortNumber(options.port)) {
            port = *com;
        } else {
            device = options.port;
        }
    }
    const vrx::PortMap ports(vrx::ReadIniPorts(ini.file), device.isEmpty()
                                                              ? vrx::PortMap::presentSerialDevices()
                                                              : QStringList());
    auto portDevice = [&ports, device](int n) {
        return device.isEmpty() ? ports.deviceForPort(n) : device;
    };

    QFile traceFile(options.trace);
    std::unique_ptr<LineTrace> trace;
    if (!options.trace.isEmpty()) {
        if (!openRunFile(traceFile, "trace", out)) return kExitUsage;
        trace = std::make_unique<LineTrace>(traceFile);
        trace->writeFailed = warnWriteFailed("trace", options.trace, out);
    }

    QFile receivedFile(options.log);
    std::unique_ptr<ReceivedLog> receivedLog;
    if (!options.log.isEmpty()) {
        if (!openRunFile(receivedFile, "log", out)) return kExitUsage;
        receivedLog = std::make_unique<ReceivedLog>(receivedFile);
        receivedLog->writeFailed = warnWriteFailed("log", options.log, out);
    }

    InterruptWatch interrupts;
    if (!interrupts.installed())
        out.diagnostic("Ctrl-C cannot be caught here; it ends the program");
    ConsoleDialogs dialogs(out, options.yes, &interrupts);
    ConsoleFront front(slotModel, out, dialogs, port, portDevice);
    front.setExplicitDevice(device);
    front.describeDevice = [&ports, device, port] {
        return device.isEmpty() ? ports.describePort(port) : "using " + device + " (from --port)";
    };
    CountingPortLine line;
    if (options.waitSeconds) line.setOpenLimit(std::chrono::seconds(*options.waitSeconds));
    line.setTrace(trace.get());
    line.lockFileChanged = [](const QString& path) { InterruptWatch::setLockFileToRemove(path); };
    vrx::Link link(line, front);
    if (options.waitSeconds) link.setWaitBound(std::chrono::seconds(*options.waitSeconds));
    link.SetResponseTimeout(false);
    CommandRunner runner(link, front, out, line, &interrupts);
    runner.dialogs = &dialogs;
    runner.trace = trace.get();
    runner.receivedLog = receivedLog.get();
    runner.portListing = [&ini] {
        const vrx::PortMap fresh(vrx::ReadIniPorts(ini.file), vrx::PortMap::presentSerialDevices());
        const QString source =
            fresh.isExplicit() ? "[PORTS] in " + ini.file + ", the others from the devices present"
                               : "the devices present, USB adapters first";
        return PortListing(fresh, source, PresentSerialDeviceInfos());
    };

    int status = kExitOk;
    QTimer::singleShot(0, &app, [&] {
        status = runner.run(options.commands);
        app.quit();
    });
    app.exec();
    if (status == kExitOk && !out.outputFailure().isEmpty()) {
        status = kExitFailed;
        out.diagnostic("standard output could not be written: " + out.outputFailure());
    }
    return status;
}
