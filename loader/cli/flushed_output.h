// A file vrxload writes while the run goes on (--trace, --log): every write
// goes to the OS at once, or as soon as a slow reader takes it (never
// blocking the run), so it can be read meanwhile (tail -f) and after a crash
// or a hang. A write that fails is told once, at once (writeFailed), and the
// run then fails at its end; nothing more is written after it.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

class QIODevice;

namespace vrx::cli {

class NonBlockingOutput;

class FlushedOutput {
  public:
    // `out` stays owned by the caller and must be open for writing.
    explicit FlushedOutput(QIODevice& out) : device_(&out) {}
    explicit FlushedOutput(NonBlockingOutput& out);

    void write(const QByteArray& bytes);
    // Why the file could not be written; empty while it could.
    const QString& failure() const { return failure_; }
    // Told once, with the reason, when the file cannot be written.
    std::function<void(const QString& why)> writeFailed;

  private:
    void fail(const QString& why);

    QIODevice* device_ = nullptr;
    NonBlockingOutput* output_ = nullptr;
    QString failure_;
};

}  // namespace vrx::cli
