// An image file that cannot be sent: none chosen, missing, no regular file,
// too large, unreadable, or never holding still while it is read. Like a
// number text that is no number it is the user's to fix, not the port's: a
// sequence that meets it reports it as refused.
#pragma once

#include <stdexcept>

namespace vrx {

class FileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace vrx
