#include "cli/run_output_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/console_output.h"
#include "files/file_name.h"

namespace vrx::cli {

namespace {

// Says at once that a run file could not be written; the run fails at its end.
std::function<void(const QString&)> warnWriteFailed(const char* what, const QString& path,
                                                    ConsoleOutput& out) {
    return [what, path, &out](const QString& why) {
        out.diagnostic(QString("warning: cannot write the %1 file ").arg(what) + path + ": " + why);
    };
}

}  // namespace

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

// Opens the run file `name` (none when empty) and puts `writer` on it; the
// refusal when it cannot be opened, else "".
template <class Writer>
QString openRunFile(std::unique_ptr<NonBlockingOutput>& file, std::unique_ptr<Writer>& writer,
                    const QString& name, const char* what, ConsoleOutput& out) {
    if (name.isEmpty()) return {};
    const OpenedForWriting opened = OpenForWriting(name);
    if (opened.fd < 0)
        return QString("cannot write the %1 file ").arg(what) + name + ": " + opened.error;
    file = std::make_unique<NonBlockingOutput>(opened.fd, steadyClock());
    writer = std::make_unique<Writer>(*file);
    writer->writeFailed = warnWriteFailed(what, name, out);
    return {};
}

}  // namespace

RunOutputFiles::RunOutputFiles(const QString& trace, const QString& log, ConsoleOutput& out)
    : traceName_(trace), logName_(log) {
    refusal_ = openRunFile(traceFile_, trace_, trace, "trace", out);
    if (refusal_.isEmpty()) refusal_ = openRunFile(logFile_, log_, log, "log", out);
}

void RunOutputFiles::watchStalls(std::optional<Clock::Duration> bound) {
    const auto watch = [this, bound](NonBlockingOutput* file, const QString& what) {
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
    for (NonBlockingOutput* file : {traceFile_.get(), logFile_.get()}) {
        if (file && !file->flush(bound, wakeFd)) allOut = false;
    }
    return allOut;
}

}  // namespace vrx::cli
