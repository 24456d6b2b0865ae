/*
 * Each piece goes either to a NonBlockingOutput, whose failures come back through its failed
 * callback, or straight to a device, with files flushed at once. The first failure is kept and
 * stops every later write.
 */
#include "cli/flushed_output.h"

#include <QFileDevice>

#include "cli/non_blocking_output.h"

namespace vrx::cli {

FlushedOutput::FlushedOutput(NonBlockingOutput& out) : output_(&out) {
    output_->failed = [this](int, const QString& why) { fail(why); };
}

void FlushedOutput::write(const QByteArray& bytes) {
    if (!failure_.isEmpty() || bytes.isEmpty()) return;
    if (output_) {
        output_->write(bytes);
        return;
    }
    bool ok = device_->write(bytes) == bytes.size();
    // The flush runs even when the write came up short, so both results count.
    if (auto* file = qobject_cast<QFileDevice*>(device_)) ok = file->flush() && ok;
    if (!ok) {
        fail(device_->errorString().isEmpty() ? QStringLiteral("write failed")
                                              : device_->errorString());
    }
}

void FlushedOutput::fail(const QString& why) {
    failure_ = why;
    if (writeFailed) writeFailed(failure_);
}

}  // namespace vrx::cli
