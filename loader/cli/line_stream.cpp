/*
 * A stdio FILE is made over this object with fopencookie. Each chunk stdio writes is gathered in
 * pending_, and every complete line is decoded with DecodeFileName and handed to the callback.
 */
#include "cli/line_stream.h"

#include <cstring>

#include "files/file_name.h"

namespace vrx::cli {

LineStream::LineStream(std::function<void(const QString& line)> take) : take_(std::move(take)) {
    cookie_io_functions_t io{};
    io.write = &LineStream::write;
    file_ = ::fopencookie(this, "w", io);
}

LineStream::~LineStream() {
    if (file_) std::fclose(file_);
    // Closing first flushes stdio's buffer through write, and then the unterminated remainder is
    // handed on.
    handOn(true);
}

ssize_t LineStream::write(void* cookie, const char* bytes, size_t size) {
    auto* self = static_cast<LineStream*>(cookie);
    self->pending_.append(bytes, qsizetype(size));
    self->handOn(false);
    return ssize_t(size);
}

void LineStream::handOn(bool all) {
    qsizetype end = 0;
    while ((end = pending_.indexOf('\n')) >= 0) {
        take_(DecodeFileName(pending_.left(end)));
        pending_.remove(0, end + 1);
    }
    if (all && !pending_.isEmpty()) take_(DecodeFileName(pending_));
    if (all) pending_.clear();
}

}  // namespace vrx::cli
