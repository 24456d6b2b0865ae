// vrxload: the loader's sequences from the command line. Settles the whole run
// first (the plan: commands, slots, images, port, files), then wires the one
// Link the window uses too to a console front end and runs the commands inside
// the event loop, on a local or network port; several boards run as a rack.
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/slot_rules.h"
#include "app/version.h"
#include "cli/board_run.h"
#include "cli/cli_options.h"
#include "cli/command_runner.h"
#include "cli/interrupt_watch.h"
#include "cli/json_events.h"
#include "cli/output/console_output.h"
#include "cli/output/run_output_files.h"
#include "cli/rack_run.h"
#include "cli/run_plan.h"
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
int runInEventLoop(QCoreApplication& app, BoardRun& board, ConsoleOutput& out) {
    int status = kExitOk;
    QTimer::singleShot(0, &app, [&] {
        status = board.run();
        app.quit();
    });
    app.exec();
    if (status == kExitOk && !out.outputFailure().isEmpty()) {
        status = kExitFailed;
        out.diagnostic("standard output could not be written: " + out.outputFailure());
    }
    return status;
}

// One board's run, from its plan to the end of its outputs.
int runBoard(QCoreApplication& app, const CliOptions& given, ConsoleOutput& out) {
    vrx::LoaderState& state = vrx::loaderState();
    state.sSlotName = vrx::SlotNames();
    const bool json = given.json;
    const QStringList port{given.port.isEmpty() ? QString("COM1") : given.port};
    const auto refuse = [&](const QString& why) {
        out.diagnostic(why);
        if (json) WriteRefusedRun(stdout, given.commands, port, why, StallBound(given));
        return kExitUsage;
    };
    const PreparedRun prepared = PrepareRun(given, QCoreApplication::applicationDirPath(), out);
    if (!prepared.plan) return refuse(prepared.refusal);
    RunPlan& plan = *prepared.plan;
    const CliOptions& options = plan.options;
    state.sIniFile = plan.ini.file;
    RunOutputFiles files(options.trace, options.log, out);
    if (!files.refusal().isEmpty()) return refuse(files.refusal());

    InterruptWatch interrupts;
    out.closed = [&interrupts] { interrupts.outputClosed(); };
    // Whatever is written after the watch and the board are gone finds no
    // hook to call.
    const std::unique_ptr<ConsoleOutput, void (*)(ConsoleOutput*)> forgetHooks(
        &out, [](ConsoleOutput* o) {
            o->closed = nullptr;
            o->stalled = nullptr;
        });
    if (!interrupts.installed())
        out.diagnostic("Ctrl-C cannot be caught here; it ends the program");
    const QString note = UnboundedWaitNote(options, ::isatty(STDIN_FILENO) == 1);
    if (!note.isEmpty()) out.diagnostic(note);
    BoardRun board(plan, out, &interrupts, {files.trace(), files.log()}, false);

    const std::optional<vrx::Clock::Duration> stallBound = StallBound(options);
    bool stoppedFromOutside = false;
    const auto stalled = [&](const QString& what) {
        stoppedFromOutside = true;
        board.stopForStalledOutput(StalledOutputCause(what, stallBound));
    };
    out.watchStalls(stallBound);
    out.stalled = stalled;
    files.watchStalls(stallBound);
    files.stalled = stalled;
    QObject::connect(&interrupts, &InterruptWatch::interrupted, [&] { stoppedFromOutside = true; });
    QObject::connect(&interrupts, &InterruptWatch::withdrawn, [&] { stoppedFromOutside = false; });

    // --json's lines go out without blocking, as the rest does.
    std::unique_ptr<OutputSink> jsonOut;
    if (json) {
        jsonOut = OutputSink::forStream(stdout, vrx::steadyClock());
        jsonOut->setStallBound(stallBound);
        jsonOut->stalled = [&] { stalled("standard output"); };
        jsonOut->failed = [&interrupts](int error, const QString&) {
            if (error == EPIPE) interrupts.outputClosed();
        };
    }
    JsonEvents events([&jsonOut](const QByteArray& line) { jsonOut->write(line); },
                      vrx::steadyClock());
    if (json) {
        events.runStarted(options.commands, port);
        board.report(events, 0);
    }
    int status = runInEventLoop(app, board, out);
    if (json) {
        events.finished(0, board.result(status));
        events.runEnded(status);
    }
    const auto lastBound =
        stoppedFromOutside ? std::optional<vrx::Clock::Duration>(kStoppedFlush) : stallBound;
    if (!files.finish(lastBound, interrupts.fd()) && status == kExitOk) {
        status = kExitFailed;
        out.diagnostic("the trace or log could not be written to its end");
    }
    if (jsonOut && !jsonOut->finish(lastBound, interrupts.fd()) && status == kExitOk) {
        status = kExitFailed;
        out.diagnostic(JsonCutShort(jsonOut->failure()));
    }
    if (!out.finish(lastBound, interrupts.fd()) && status == kExitOk) status = kExitFailed;
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const ParsedCommandLine parsed = ParseCommandLine(ArgumentsAsGiven(argc, argv));
    const bool json = parsed.options && parsed.options->json;
    // With --json, standard output carries the events alone.
    ConsoleOutput out(json ? stderr : stdout, stderr, false);
    if (const auto answer = answerAlone(parsed, out)) {
        out.finish(std::nullopt, -1);
        return *answer;
    }
    out.setQuiet(parsed.options->quiet);
    const int status = IsRack(*parsed.options) ? RunRack(app, *parsed.options, out)
                                               : runBoard(app, *parsed.options, out);
    // What a refusal said before the run began still reaches its reader.
    out.finish(StallBound(*parsed.options), -1);
    return status;
}
