#include "cli/plan/run_plan.h"

#include <QDir>
#include <algorithm>

#include "app/ini_file.h"
#include "cli/output/console_output.h"
#include "cli/plan/rack_boards.h"
#include "cli/plan/run_check.h"
#include "cli/plan/run_file_clash.h"
#include "files/file_name.h"
#include "files/file_paths.h"
#include "port/port_url.h"

namespace vrx::cli {

namespace {

constexpr const char* kWindowIniName = "VRX5520_Loader.INI";

IniChoice chooseIni(const CliOptions& options, const QString& programFolder) {
    if (!options.ini) {
        const IniLocation location = FindIniFile(programFolder, kWindowIniName);
        return {location.file, location.folder(), false, location};
    }
    const QString file = AbsoluteFileName(*options.ini);
    return {file, QDir::cleanPath(DirectoryOf(file)), true, {}};
}

// "cannot read FILE" with the reason, so a typo is told from a permission.
QString cannotRead(const QString& what, const QString& file) {
    const FileFacts facts = FileFactsOf(file);
    QString why = "not a regular file";
    if (!facts.exists)
        why = "no such file";
    else if (facts.directory)
        why = "a folder, not a file";
    else if (facts.regular && !facts.readable)
        why = "permission denied";
    return "cannot read " + what + file + " (" + why + ")";
}

// The window's start-up rules for its own INI file; a file named with --ini
// must be readable. A missing INI file is worth a word only when the commands
// want a slot that no --slot fills.
QString loadIni(const IniChoice& ini, const CliOptions& options, SlotModel& slotModel,
                ConsoleOutput& out) {
    if (ini.explicitFile) {
        const FileFacts facts = FileFactsOf(ini.file);
        if (!facts.regular || !facts.readable) return cannotRead("the INI file ", ini.file);
    }
    if (FileExists(ini.file, true)) {
        slotModel.loadIni(ini.file, ini.folder);
    } else if (CommandsWantIniSlots(options)) {
        out.box("No file", MissingIniText(ini.location));
    }
    return {};
}

QString applySlotOptions(const CliOptions& options, SlotModel& slotModel) {
    for (const SlotOption& s : options.slotFiles) {
        if (!slotModel.browse(s.slot, s.path))
            return QString("--slot %1: ").arg(s.slot) + cannotRead({}, s.path);
        if (s.address) slotModel.typeAddress(s.slot, *s.address);
    }
    for (int slot : options.untick) slotModel.setTicked(slot, false);
    return {};
}

// A bare name is a device below /dev, as QSerialPort would take it, unless a
// file of that name is right here: then that file is meant. Either way the
// run names the path it opens.
QString portDevice(const QString& given) {
    return given.contains('/') ? given : PortFrom(QDir::currentPath(), given);
}

RunPort choosePort(const CliOptions& options, const QString& iniFile) {
    RunPort port;
    if (!options.port.isEmpty()) {
        if (const auto com = ComPortNumber(options.port))
            port.number = *com;
        else
            port.device = portDevice(options.port);
    }
    port.map = PortMap(ReadIniPorts(iniFile),
                       port.device.isEmpty() ? PortMap::presentSerialDevices() : QStringList());
    return port;
}

// Every image the commands send: the flash sequence sends its two slotModel
// whether ticked or not, the others the ticked ones (the primary load slot 0
// always).
std::vector<PlannedImage> imagesOf(const std::vector<Command>& commands,
                                   const SlotModel& slotModel) {
    std::vector<PlannedImage> images;
    for (const Command& command : commands) {
        for (int i : SlotsOfCommand(command.kind)) {
            const Slot& slot = slotModel.slot(i);
            const bool sent = command.kind == CommandKind::Flash || slot.ticked ||
                              (command.kind == CommandKind::Primary && i == kPrimarySlot);
            if (sent && !slot.path.isEmpty()) images.push_back({i, slot.path, slot.stamp});
        }
    }
    return images;
}

// A script must be a file this run can read, before the port opens.
QString scriptProblem(const Command& command) {
    const FileFacts facts = FileFactsOf(command.file);
    if (!facts.regular || !facts.readable) return "script: " + cannotRead({}, command.file);
    return {};
}

// The files the run reads, and the port, with the names a refusal gives them.
std::vector<RunFile> readFilesOf(const RunPlan& plan, const std::vector<QString>& scripts) {
    std::vector<RunFile> files;
    files.push_back({"the INI file", plan.ini.file});
    for (int i = 0; i < kSlotCount; ++i) {
        const QString& path = plan.slotModel.slot(i).path;
        if (!path.isEmpty())
            files.push_back(
                {QString("the image of slot %1 (%2)").arg(i).arg(kIniSlotKeys[i].key), path});
    }
    for (const QString& script : scripts) files.push_back({"the script", script});
    const QString device = plan.port.deviceFor(plan.port.number);
    if (!device.isEmpty() && !IsPortUrl(device)) files.push_back({"the port's device", device});
    return files;
}

QString writtenFileClash(const RunPlan& plan, const std::vector<QString>& scripts) {
    const std::vector<RunFile> read = readFilesOf(plan, scripts);
    const CliOptions& o = plan.options;
    if (auto clash = FindWrittenFileClash("--trace", o.trace, read)) return *clash;
    if (auto clash = FindWrittenFileClash("--log", o.log, read)) return *clash;
    // The rack file it replaces at the end may well be a --rack of this run.
    if (auto clash = FindWrittenFileClash("--failed-rack", o.failedRack, read)) return *clash;
    // One character device (/dev/null) may well take them all; only the port may not.
    const std::vector<RunFile> written = {{"the --trace file", o.trace}, {"the --log file", o.log}};
    if (!FileFactsOf(o.failedRack).characterDevice) {
        if (auto clash = FindWrittenFileClash("--failed-rack", o.failedRack, written))
            return *clash;
    }
    if (FileFactsOf(o.log).characterDevice) return {};
    if (auto clash = FindWrittenFileClash("--log", o.log, {written[0]})) return *clash;
    return {};
}

void withHomeFolders(CliOptions& o) {
    if (o.ini) o.ini = WithHomeFolder(*o.ini);
    for (SlotOption& s : o.slotFiles) s.path = WithHomeFolder(s.path);
    for (Command& c : o.commands) c.file = WithHomeFolder(c.file);
    o.trace = WithHomeFolder(o.trace);
    o.log = WithHomeFolder(o.log);
    o.failedRack = WithHomeFolder(o.failedRack);
    if (!ComPortNumber(o.port)) o.port = WithHomeFolder(o.port);
}

// A network port name in neither form is a usage error, found before
// anything opens, for the commands that open the port.
QString portUrlProblem(const RunPort& port, const std::vector<Command>& commands) {
    const QString device = port.deviceFor(port.number);
    if (!IsPortUrl(device) || ParsePortUrl(device)) return {};
    const bool opens = std::any_of(commands.begin(), commands.end(), [](const Command& c) {
        return c.kind != CommandKind::Validate && c.kind != CommandKind::Ports;
    });
    if (!opens) return {};
    const QString named =
        port.device.isEmpty() ? QString("COM%1 (%2)").arg(port.number).arg(device) : device;
    return named + " is not a port address (rfc2217://HOST:PORT or socket://HOST:PORT)";
}

}  // namespace

QString WithHomeFolder(const QString& name) {
    if (name == u'~') return QDir::homePath();
    if (name.startsWith(QLatin1String("~/"))) return QDir::homePath() + name.mid(1);
    return name;
}

QString RunPort::deviceFor(int port) const {
    return device.isEmpty() ? map.deviceForPort(port) : device;
}

QString RunPort::description() const {
    return device.isEmpty() ? map.describePort(number) : "using " + device + " (from --port)";
}

PreparedRun PrepareRun(const CliOptions& options, const QString& programFolder, ConsoleOutput& out,
                       ImageShelf* shelf) {
    auto plan = std::make_unique<RunPlan>();
    // The shelf serves the settling only: the plan keeps the bytes it read.
    struct Shelved {
        SlotModel& model;
        ~Shelved() { model.setShelf(nullptr); }
    } shelved{plan->slotModel};
    plan->slotModel.setShelf(shelf);
    plan->options = options;
    CliOptions& o = plan->options;
    withHomeFolders(o);
    plan->ini = chooseIni(o, programFolder);
    const auto refuse = [](QString why) { return PreparedRun{{}, std::move(why)}; };
    if (QString why = loadIni(plan->ini, o, plan->slotModel, out); !why.isEmpty())
        return refuse(why);
    if (QString why = applySlotOptions(o, plan->slotModel); !why.isEmpty()) return refuse(why);
    if (const auto problem = FindImageProblem(o.commands, plan->slotModel, o.untick))
        return refuse(*problem);
    if (const auto problem = FindCommandProblem(o.commands, plan->slotModel))
        return refuse(*problem);
    plan->port = choosePort(o, plan->ini.file);
    if (QString why = portUrlProblem(plan->port, o.commands); !why.isEmpty()) return refuse(why);
    std::vector<QString> scripts;
    for (const Command& command : o.commands) {
        if (command.kind != CommandKind::Script) continue;
        scripts.push_back(command.file);
        if (QString why = scriptProblem(command); !why.isEmpty()) return refuse(why);
    }
    if (QString why = writtenFileClash(*plan, scripts); !why.isEmpty()) return refuse(why);
    plan->images = imagesOf(o.commands, plan->slotModel);
    return {std::move(plan), {}};
}

}  // namespace vrx::cli
