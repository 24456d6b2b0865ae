// vrxload: the loader's sequences from the command line. Reads the line, and
// hands the run to the one run driver (RunRack): one board, or a rack of them,
// each settled whole before any port opens and run through the one Link the
// window uses too.
#include <QCoreApplication>
#include <cstdio>

#include "app/version.h"
#include "cli/board/command_runner.h"
#include "cli/output/console_output.h"
#include "cli/plan/cli_options.h"
#include "cli/rack/rack_run.h"

int main(int argc, char* argv[]) {
    using namespace vrx::cli;
    QCoreApplication app(argc, argv);
    const ParsedCommandLine parsed = ParseCommandLine(ArgumentsAsGiven(argc, argv));
    // With --json, standard output carries the events alone.
    ConsoleOutput out(parsed.read.json ? stderr : stdout, stderr, false);
    if (!parsed.options)
        return RefuseRun(parsed.read, parsed.error, out, parsed.error + " (see vrxload --help)");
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
    return RunRack(app, options, out);
}
