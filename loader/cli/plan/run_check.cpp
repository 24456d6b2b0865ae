/*
 * Checks a run's commands against the slot model before the port opens. FindImageProblem walks the
 * slots each command sends from through slotProblem and returns the first failure text.
 * FindCommandProblem replays the commands in order and tracks whether a primary load has left the
 * secondary executable loaded, so urk and start are refused unless something before them enabled
 * them. SlotsOfCommand maps each command kind to its slots; kinds it does not list send none. Both
 * finders stop at the first problem.
 */
#include "cli/plan/run_check.h"

#include <algorithm>

#include "app/ini_file.h"
#include "files/image_file.h"
#include "link/hex_text.h"
#include "link/link_error.h"

namespace vrx::cli {

namespace {

// Labels a slot by number and INI key, so slot 4 with key KERNEL gives "slot 4 (KERNEL)"; `slot`
// must be a valid index into kIniSlotKeys.
QString slotLabel(int slot) {
    return QString("slot %1 (%2)").arg(slot).arg(kIniSlotKeys[slot].key);
}

}  // namespace

std::vector<int> SlotsOfCommand(CommandKind kind) {
    switch (kind) {
        case CommandKind::Primary:
            return {kPrimarySlot, kSecondarySlot};
        case CommandKind::Urk:
            return {kUBootSlot, kRootFsSlot, kKernelSlot};
        case CommandKind::Flash:
            return {kFlashImageSlot, kFlBurnSlot};
        default:
            return {};
    }
}

namespace {

// The flash sequence sends its two slots whatever their tick boxes say.
bool sentWhateverTick(CommandKind kind) {
    return kind == CommandKind::Flash;
}

// Checks run in this order. A path the INI file named but that cannot be found fails even when the
// slot is not needed. A needed slot with no path fails. An unneeded unticked slot passes.
// Otherwise the image file is checked. Only needed slots have their address parsed, where a
// LinkError from fieldValue becomes the message.
std::optional<QString> slotProblem(int i, const Slot& slot, bool needed) {
    if (!slot.missingPath.isEmpty()) {
        QString problem =
            slotLabel(i) + ": cannot find " + slot.missingPath + ", named in the INI file";
        if (!needed) problem += " (--untick " + QString::number(i) + " leaves the slot out)";
        return problem;
    }
    if (needed && slot.path.isEmpty())
        return slotLabel(i) + ": no image (--slot " + QString::number(i) + "=PATH)";
    if (!needed && !slot.ticked) return std::nullopt;
    if (const auto problem = ImageFileProblem(slot.path, false))
        return slotLabel(i) + ": " + slot.path + ": " + *problem;
    if (!needed) return std::nullopt;
    try {
        fieldValue(slot.address);
    } catch (const LinkError& e) {
        return slotLabel(i) + ": the address: " + QString::fromLocal8Bit(e.what());
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> FindImageProblem(const std::vector<Command>& commands,
                                        const SlotModel& slotModel,
                                        const std::vector<int>& untick) {
    for (const Command& command : commands) {
        const bool needed = sentWhateverTick(command.kind);
        for (int i : SlotsOfCommand(command.kind)) {
            // The --untick list is skipped only for commands that follow the tick boxes. Flash
            // checks both of its slots, so --untick cannot hide a bad flash image.
            if (!needed && std::find(untick.begin(), untick.end(), i) != untick.end()) continue;
            if (auto problem = slotProblem(i, slotModel.slot(i), needed)) return problem;
        }
    }
    return std::nullopt;
}

QString NotReadyText(CommandKind kind) {
    switch (kind) {
        case CommandKind::Primary:
            return "primary: slot 0 has no file (PRIMARY in the INI file, or --slot 0=PATH)";
        case CommandKind::Urk:
            return "urk: no primary loader is ready; run primary with the secondary "
                   "executable first, in the same invocation";
        case CommandKind::Start:
            return "start: no secondary executable is loaded; run primary with the "
                   "secondary executable first, in the same invocation";
        default:
            return {};
    }
}

// Follows the buttons through the run as the sequences enable and disable
// them when they succeed.
std::optional<QString> FindCommandProblem(const std::vector<Command>& commands,
                                          const SlotModel& slotModel) {
    // Computed once, because no command changes the slot model during the replay.
    const bool primaryReady = !slotModel.slot(kPrimarySlot).path.isEmpty();
    bool secondaryLoaded = false;
    for (const Command& command : commands) {
        bool ready = true;
        switch (command.kind) {
            case CommandKind::Primary:
                ready = primaryReady;
                // Each primary command sets the flag again from the secondary slot's tick box.
                // With that slot ticked, "primary, start" passes; with it unticked, start is
                // refused.
                secondaryLoaded = slotModel.slot(kSecondarySlot).ticked;
                break;
            case CommandKind::Urk:
            case CommandKind::Start:
                ready = secondaryLoaded;
                break;
            default:
                break;
        }
        if (!ready) return NotReadyText(command.kind);
    }
    return std::nullopt;
}

}  // namespace vrx::cli
