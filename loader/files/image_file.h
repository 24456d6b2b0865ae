// The image files of the slots as the transfers read them: only regular files
// (a FIFO or a device would block the open or never end), with a size the
// transfer's 32-bit counters can carry, read whole and once, so what goes out
// is what was read.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <limits>
#include <optional>

namespace vrx {

// The largest image a transfer counts (lBytesTotal is a signed 32-bit number).
inline constexpr std::int64_t kMaxImageSize = std::numeric_limits<std::int32_t>::max();

// Why the file at `path` cannot be sent as an image ("no such file", "not a
// regular file", ...), or nothing when it can. Never opens anything but a
// regular file. `allowEmpty`: an empty file is no problem.
std::optional<QString> ImageFileProblem(const QString& path, bool allowEmpty);

// What tells a file's versions apart without reading it: its size and the
// time it was last written.
struct ImageStamp {
    qint64 size = -1;
    QDateTime modified;
    bool operator==(const ImageStamp&) const = default;
};
// The stamp of the file at `path` now (size -1 when there is none).
ImageStamp StampOf(const QString& path);

// An image as it was read: its bytes and the stamp the file had around the read.
struct ImageRead {
    ImageStamp stamp;
    QByteArray bytes;
};

// The whole file at `path`, read once. The stamp held both before and after
// the read, so bytes half old and half new (a build writing meanwhile) are
// read again rather than taken. Throws FileError when it is no regular file,
// is too large for a transfer, cannot be read, or never holds still.
ImageRead ReadImage(const QString& path);

}  // namespace vrx
