// What vrxload checks of its commands before it opens the port, so a rack
// never half-programs a board and then stops on a configuration error: every
// image a command of the run will send, and every command's button as the
// commands before it leave it.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "cli/plan/cli_options.h"
#include "cli/plan/slot_model.h"

namespace vrx::cli {

// The slots command `kind` sends from.
std::vector<int> SlotsOfCommand(CommandKind kind);

// The first problem with an image the commands need ("slot 4 (KERNEL):
// cannot find /x/kernal.bin, named in the INI file"), or nothing. A slot
// left out with --untick needs nothing, unless its command sends it whether
// ticked or not (flash: the flash image and fl_burn), with its address.
std::optional<QString> FindImageProblem(const std::vector<Command>& commands,
                                        const SlotModel& slotModel, const std::vector<int>& untick);

// Why command `kind` cannot run: the window would show its button disabled.
QString NotReadyText(CommandKind kind);
// The first command whose button the commands before it leave disabled (urk
// or start without a primary load of the secondary executable before it),
// or nothing.
std::optional<QString> FindCommandProblem(const std::vector<Command>& commands,
                                          const SlotModel& slotModel);

}  // namespace vrx::cli
