// A temporary stdio stream for tests of what the console writes, and a way to
// read back everything written to it so far.
#pragma once

#include <QByteArray>
#include <cstdio>
#include <memory>

namespace vrx::test {

using TempStream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

inline QByteArray StreamContents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    QByteArray text;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, qsizetype(n));
    return text;
}

}  // namespace vrx::test
