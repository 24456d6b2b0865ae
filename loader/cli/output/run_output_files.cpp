#include "cli/output/run_output_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/output/console_output.h"
#include "files/file_name.h"

namespace vrx::cli {

OpenedForWriting OpenForWriting(const QString& name) {
    // O_NONBLOCK: opening a FIFO for writing otherwise waits until a reader
    // comes, which may be never; and a slow reader must not stop the run
    // either. The description is ours alone, so the flag stays. O_TRUNC
    // leaves FIFOs and devices alone.
    const int fd = ::open(EncodeFileName(name).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) return {fd, {}};
    if (errno == ENXIO) return {-1, QStringLiteral("it is a FIFO that no program reads")};
    return {-1, QString::fromLocal8Bit(std::strerror(errno))};
}

namespace {

// Opens the run file `name` (none when empty); the refusal when it cannot be
// opened, else "". A write that fails later is said at once.
QString openRunFile(std::unique_ptr<OutputSink>& file, const QString& name, const char* what,
                    ConsoleOutput& out) {
    if (name.isEmpty()) return {};
    const OpenedForWriting opened = OpenForWriting(name);
    if (opened.fd < 0)
        return QString("cannot write the %1 file ").arg(what) + name + ": " + opened.error;
    file = std::make_unique<OutputSink>(opened.fd, steadyClock());
    file->failed = [what, name, &out](int, const QString& why) {
        out.diagnostic(QString("warning: cannot write the %1 file ").arg(what) + name + ": " + why);
    };
    return {};
}

}  // namespace

RunOutputFiles::RunOutputFiles(const QString& trace, const QString& log, ConsoleOutput& out)
    : traceName_(trace), logName_(log) {
    refusal_ = openRunFile(traceFile_, trace, "trace", out);
    if (refusal_.isEmpty()) refusal_ = openRunFile(logFile_, log, "log", out);
    if (traceFile_) trace_ = std::make_unique<LineTrace>(*traceFile_);
}

void RunOutputFiles::watchStalls(std::optional<Clock::Duration> bound) {
    const auto watch = [this, bound](OutputSink* file, const QString& what) {
        if (!file) return;
        file->setStallBound(bound);
        file->stalled = [this, what] {
            if (stalled) stalled(what);
        };
    };
    watch(traceFile_.get(), "the trace file " + traceName_);
    watch(logFile_.get(), "the log file " + logName_);
}

bool RunOutputFiles::finish(std::optional<Clock::Duration> bound, int wakeFd) {
    bool allOut = true;
    for (OutputSink* file : {traceFile_.get(), logFile_.get()}) {
        if (file && !file->finish(bound, wakeFd)) allOut = false;
    }
    return allOut;
}

}  // namespace vrx::cli
