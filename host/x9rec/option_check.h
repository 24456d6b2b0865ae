// What the drivers take without a word but do nothing with: text before the
// first "/" of a driver string (only "/"-started options are read there) and
// option names a driver does not know, in a driver string or a send. The
// drivers keep their rule; x9rec warns, so a newcomer's typo does not pass
// for a setting (driver=ENDOFRECORD=1,10 would read an LF file as one record).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace x9rec {

// One warning a line (without "x9rec: "), none for a driver string the
// driver reads whole.
std::vector<std::string> DriverStringWarnings(std::string_view driverString, bool textDriver);
// The same for the text of a send: one option without its "/", or REGISTER.
std::vector<std::string> SendWarnings(std::string_view text, bool textDriver);

}  // namespace x9rec
