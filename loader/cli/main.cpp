// vrxload: the loader's sequences from the command line. Reads the line, and
// hands the run to the one run driver (RunRack): one board, or a rack of them,
// each settled whole before any port opens and run through the one Link the
// window uses too.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>

#include "app/version.h"
#include "cli/board/command_runner.h"
#include "cli/output/console_output.h"
#include "cli/plan/cli_options.h"
#include "cli/rack/rack_run.h"

namespace {

// A standard stream the caller closed (`>&-`) keeps its number taken before
// anything opens a file: the next descriptor made (an event pipe, the port,
// its lock file) would otherwise become "standard output" and take the text.
// The number goes to a folder opened for reading, which refuses every write
// with EBADF as the closed descriptor did, so the output fails at its first
// write, with its cause, as before. True when standard output was closed.
bool KeepClosedStreamsClosed() {
    bool outClosed = false;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        outClosed = outClosed || fd == STDOUT_FILENO;
        const int placeholder = ::open("/", O_RDONLY | O_DIRECTORY);
        if (placeholder >= 0 && placeholder != fd) {
            ::dup2(placeholder, fd);
            ::close(placeholder);
        }
    }
    return outClosed;
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace vrx::cli;
    const bool outClosed = KeepClosedStreamsClosed();
    QCoreApplication app(argc, argv);
    const ParsedCommandLine parsed = ParseCommandLine(ArgumentsAsGiven(argc, argv));
    // With --json, standard output carries the events alone.
    ConsoleOutput out(parsed.read.json ? stderr : stdout, stderr, false);
    // Said before the run begins, not only when its end finds the events cut short.
    if (outClosed && parsed.read.json)
        out.diagnostic("warning: standard output is closed: the JSON events cannot be written");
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
