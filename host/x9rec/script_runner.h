// The x9rec console: runs a script of driver operations against a loaded
// plug-in, one result line per operation.
#pragma once

#include <iosfwd>
#include <string>

#include "app/plugin.h"

namespace x9rec {

inline constexpr int kScriptDone = 0;
inline constexpr int kScriptUnparsable = 2;
// The script ran to its end, but the drivers refused an operation for what
// its decl lacks (a create without attr=4).
inline constexpr int kScriptRefused = 3;

// The error name of a failed operation that needs an open file on a
// declaration whose file is not open (after create, say, which does not open).
inline constexpr const char* kFileNotOpenText = "the file is not open: open it first";
// The text driver's error 80 on a rewrite, and on what it cannot do at all.
inline constexpr const char* kTextRewriteText =
    "a line is rewritten in place only with its own length";
inline constexpr const char* kTextCannotText = "the text driver cannot do this";
// A record write on a file opened for reading only (access bits 0).
inline constexpr const char* kReadOnlyText =
    "the file is open for reading only: open it with 0x12 or 0x42 to write";
// A create refused (err=54) on a decl without the create-allowed bit.
inline constexpr const char* kCreateNeedsAttrText = "create not allowed: the decl needs attr=4";
// In place of the record when a read succeeded without reading one: a read at
// position 0 (next before setfirst, or after close) reads nothing.
inline constexpr const char* kNothingReadText =
    "norec (nothing read: the position is 0; setfirst or setat sets one)";
inline constexpr const char* kNothingReadClosedText =
    "norec (nothing read: the file is not open: open it first)";

// Runs every line; answers kScriptDone at the end of the script (or
// kScriptRefused when an operation was refused for what its decl lacks), or
// kScriptUnparsable at the first line it cannot parse (named on err).
int runScript(const x9host::Plugin& plugin, std::istream& in, std::ostream& out, std::ostream& err);

// PLUGIN as given on the command line: DOS and ASCII (any case) name the
// plug-ins built beside the console, anything else is a path.
std::string pluginPath(const std::string& argument, const std::string& consoleDirectory);

}  // namespace x9rec
