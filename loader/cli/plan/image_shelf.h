// The images of a run, each read once for every board that sends it. A rack
// of boards sends the same bytes to each: one read, one check, and each
// board's plan holds that read's bytes, shared and never written (QByteArray
// shares them between copies, on any thread), so a rack's memory is one copy
// of each image, not one a board. The bytes checked are the bytes sent: a
// file rebuilt after the read is found by its stamp, as for one board; the
// file is never mapped, which would let a rebuild change what goes out.
#pragma once

#include <QString>
#include <map>

#include "files/image_file.h"

namespace vrx::cli {

class ImageShelf {
  public:
    // The image at `path` as this shelf read it first; throws FileError as ReadImage does.
    const ImageRead& read(const QString& path) {
        auto found = images_.find(path);
        if (found == images_.end()) found = images_.emplace(path, ReadImage(path)).first;
        return found->second;
    }

  private:
    std::map<QString, ImageRead> images_;
};

}  // namespace vrx::cli
