// vrxload: the loader's sequences from the command line. Settles the whole run
// first (the plan: commands, slots, images, port, files), then wires the one
// Link the window uses too to a console front end and runs the commands inside
// the event loop, on a local or network port.
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/version.h"
#include "cli/cli_options.h"
#include "cli/command_runner.h"
#include "cli/console_dialogs.h"
#include "cli/console_front.h"
#include "cli/console_output.h"
#include "cli/counting_port_line.h"
#include "cli/interrupt_watch.h"
#include "cli/port_listing.h"
#include "cli/run_output_files.h"
#include "cli/run_plan.h"
#include "link/link.h"
#include "link/loader_state.h"

namespace {

using namespace vrx::cli;

// The answer of a line that runs nothing (a usage error, --help, --version).
std::optional<int> answerAlone(const ParsedCommandLine& parsed, ConsoleOutput& out) {
    if (!parsed.options) {
        out.diagnostic(parsed.error + " (see vrxload --help)");
        return kExitUsage;
    }
    if (parsed.options->help) {
        std::fputs(UsageText().toLocal8Bit().constData(), stdout);
        return kExitOk;
    }
    if (parsed.options->version) {
        std::printf("vrxload %s\n", vrx::kVersionText);
        return kExitOk;
    }
    return std::nullopt;
}

// Runs the commands once the event loop runs; a standard output that could
// not be written fails a run that went well otherwise.
int runInEventLoop(QCoreApplication& app, CommandRunner& runner,
                   const std::vector<Command>& commands, ConsoleOutput& out) {
    int status = kExitOk;
    QTimer::singleShot(0, &app, [&] {
        status = runner.run(commands);
        app.quit();
    });
    app.exec();
    if (status == kExitOk && !out.outputFailure().isEmpty()) {
        status = kExitFailed;
        out.diagnostic("standard output could not be written: " + out.outputFailure());
    }
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    ConsoleOutput out(stdout, stderr, false);
    const ParsedCommandLine parsed = ParseCommandLine(ArgumentsAsGiven(argc, argv));
    if (const auto answer = answerAlone(parsed, out)) return *answer;
    out.setQuiet(parsed.options->quiet);

    vrx::LoaderState& state = vrx::loaderState();
    state.sSlotName = vrx::SlotNames();
    const PreparedRun prepared =
        PrepareRun(*parsed.options, QCoreApplication::applicationDirPath(), out);
    if (!prepared.plan) {
        out.diagnostic(prepared.refusal);
        return kExitUsage;
    }
    RunPlan& plan = *prepared.plan;
    const CliOptions& options = plan.options;
    state.sIniFile = plan.ini.file;
    RunOutputFiles files(options.trace, options.log, out);
    if (!files.refusal().isEmpty()) {
        out.diagnostic(files.refusal());
        return kExitUsage;
    }

    InterruptWatch interrupts;
    out.closed = [&interrupts] { interrupts.outputClosed(); };
    // Whatever is written after the watch is gone finds no hook to call.
    const std::unique_ptr<ConsoleOutput, void (*)(ConsoleOutput*)> forgetClosed(
        &out, [](ConsoleOutput* o) { o->closed = nullptr; });
    if (!interrupts.installed())
        out.diagnostic("Ctrl-C cannot be caught here; it ends the program");
    ConsoleDialogs dialogs(out, options.yes, &interrupts);
    const RunPort& port = plan.port;
    ConsoleFront front(plan.slotModel, out, dialogs, port.number,
                       [&port](int n) { return port.deviceFor(n); });
    front.setExplicitDevice(port.device);
    front.describeDevice = [&port] { return port.description(); };
    const bool attended = ::isatty(STDIN_FILENO) == 1;
    const QString note = UnboundedWaitNote(options, attended);
    if (!note.isEmpty()) out.diagnostic(note);
    CountingPortLine line;
    if (options.waitSeconds) line.setOpenLimit(std::chrono::seconds(*options.waitSeconds));
    line.setTrace(files.trace());
    line.lockFileChanged = [](const QString& path) { InterruptWatch::setLockFileToRemove(path); };
    vrx::Link link(line, front);
    if (const auto bound = WaitBoundSeconds(options, attended))
        link.setWaitBound(std::chrono::seconds(*bound));
    link.SetResponseTimeout(false);
    // A port that would not open is told once, by the run's summary line
    // (with the hint that goes with it), not again as the window's box.
    dialogs.holdBack = [&link](vrx::MessageIcon) {
        return link.outcome().kind == vrx::Outcome::PortUnavailable;
    };
    CommandRunner runner(link, front, out, line, &interrupts);
    runner.dialogs = &dialogs;
    runner.trace = files.trace();
    runner.receivedLog = files.log();
    runner.portListing = [&plan] { return CurrentPortListing(plan.ini.file); };
    return runInEventLoop(app, runner, options.commands, out);
}
