#include "cli/run_output_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/console_output.h"
#include "link/file_name.h"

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

std::optional<QString> OpenForWriting(QFile& file, const QString& name) {
    // O_NONBLOCK: opening a FIFO for writing otherwise waits until a reader
    // comes, which may be never. O_TRUNC leaves FIFOs and devices alone.
    const int fd = ::open(EncodeFileName(name).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        if (errno == ENXIO) return QStringLiteral("it is a FIFO that no program reads");
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    // Writes wait for a slow reader as a pipe's writer does; only the open
    // must not wait.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return std::nullopt;
}

RunOutputFiles::RunOutputFiles(const QString& trace, const QString& log, ConsoleOutput& out) {
    if (!trace.isEmpty()) {
        if (const auto error = OpenForWriting(traceFile_, trace)) {
            refusal_ = "cannot write the trace file " + trace + ": " + *error;
            return;
        }
        trace_ = std::make_unique<LineTrace>(traceFile_);
        trace_->writeFailed = warnWriteFailed("trace", trace, out);
    }
    if (!log.isEmpty()) {
        if (const auto error = OpenForWriting(logFile_, log)) {
            refusal_ = "cannot write the log file " + log + ": " + *error;
            return;
        }
        log_ = std::make_unique<ReceivedLog>(logFile_);
        log_->writeFailed = warnWriteFailed("log", log, out);
    }
}

}  // namespace vrx::cli
