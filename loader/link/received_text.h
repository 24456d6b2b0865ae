// What the target sends, as the status log shows it. Boards print UTF-8
// (a U-Boot prompt, a Linux console) and sometimes single bytes of another
// code page: bytes that form UTF-8 show as their characters, every other byte
// as its Latin-1 character, so no byte is lost or shown twice. A character
// cut in two by the pieces the line delivers is held back until its rest
// comes.
#pragma once

#include <QByteArray>
#include <QString>

namespace vrx {

class ReceivedText {
  public:
    // The text of `bytes`, after what an earlier piece left unfinished.
    QString decode(const QByteArray& bytes);
    // Forgets an unfinished character (a new port, a new session).
    void reset() { pending_.clear(); }

  private:
    QByteArray pending_;
};

}  // namespace vrx
