// A stdio stream whose text is handed on one whole line at a time, so that a
// ConsoleOutput of a board in a rack writes into the rack's display instead
// of a file. A last line without its line break is handed on at the close.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <functional>
#include <memory>

namespace vrx::cli {

class LineStream {
  public:
    explicit LineStream(std::function<void(const QString& line)> take);
    ~LineStream();
    LineStream(const LineStream&) = delete;
    LineStream& operator=(const LineStream&) = delete;

    std::FILE* file() const { return file_; }

  private:
    static ssize_t write(void* cookie, const char* bytes, size_t size);
    void handOn(bool all);

    std::function<void(const QString&)> take_;
    QByteArray pending_;
    std::FILE* file_;
};

}  // namespace vrx::cli
