#include "cli/flushed_output.h"

#include <QFileDevice>

namespace vrx::cli {

void FlushedOutput::write(const QByteArray& bytes) {
    if (!failure_.isEmpty() || bytes.isEmpty()) return;
    bool ok = out_.write(bytes) == bytes.size();
    if (auto* file = qobject_cast<QFileDevice*>(&out_)) ok = file->flush() && ok;
    if (ok) return;
    failure_ = out_.errorString().isEmpty() ? QStringLiteral("write failed") : out_.errorString();
    if (writeFailed) writeFailed(failure_);
}

}  // namespace vrx::cli
