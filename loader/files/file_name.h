// File names as the system gives them. Linux names are bytes, not text: a name
// that is no valid UTF-8 (byte 0xff, a Latin-1 name from an old archive) is
// still a file a user may point at. Such bytes travel inside a QString as the
// lone low surrogates U+DC80..U+DCFF, which no valid UTF-8 decodes to, so a name
// decoded here encodes back to exactly the bytes it came from. Qt's own file
// classes cannot take those names (they encode through UTF-8 and lose the
// byte), so whatever must reach such a file opens and measures it here.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <optional>

namespace vrx {

// `bytes` as text; every byte that is no part of valid UTF-8 becomes
// U+DC00 + byte.
QString DecodeFileName(const QByteArray& bytes);
// The bytes `name` came from: UTF-8, with U+DC80..U+DCFF as the single byte each
// stands for.
QByteArray EncodeFileName(const QString& name);
// True when `name` holds a byte Qt's file classes cannot reach.
bool HasRawBytes(const QString& name);

// What the system says about a file, following links.
struct FileFacts {
    bool exists = false;
    bool regular = false;
    bool fifo = false;
    bool directory = false;
    bool characterDevice = false;
    bool readable = false;  // by this process
    qint64 size = -1;
    QDateTime modified;
    dev_t device = 0;  // with `inode`: which file it is, whatever its name
    ino_t inode = 0;
};
FileFacts FileFactsOf(const QString& name);

// Opens `name` read-only into `file` without blocking on a FIFO or a device
// (the caller checks the type first). Nothing on success, else the system's
// reason.
std::optional<QString> OpenForReading(QFile& file, const QString& name);

// `name` as an absolute, cleaned path: a relative one behind the current folder.
// No link is followed.
QString AbsoluteFileName(const QString& name);

}  // namespace vrx
