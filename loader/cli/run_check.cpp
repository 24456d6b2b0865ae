/*
 * Checks a run's inputs before anything is sent. SlotsOfCommand maps each command kind to the
 * slots whose images it sends. FindImageProblem walks those slots for every command in order and
 * returns the first problem as a message. FindTraceProblem refuses a trace file that names the INI
 * file or any slot's image. Every message names the slot by its number and INI key through
 * slotLabel.
 */
#include "cli/run_check.h"

#include <QFileInfo>
#include <algorithm>

#include "app/ini_file.h"
#include "link/image_file.h"

namespace vrx::cli {

namespace {

QString slotLabel(int slot) {
    return QString("slot %1 (%2)").arg(slot).arg(kIniSlotKeys[slot].key);
}

// Two names for one file: compared by what they resolve to where they exist.
bool sameFile(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) return false;
    const QFileInfo ia(a);
    const QFileInfo ib(b);
    // Canonical paths resolve links and "..", so two different spellings of one file compare
    // equal.
    if (ia.exists() && ib.exists()) return ia.canonicalFilePath() == ib.canonicalFilePath();
    // When either file is missing there is nothing to resolve, so only the absolute spellings are
    // compared.
    return ia.absoluteFilePath() == ib.absoluteFilePath();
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
            // Any other kind sends no slot image, so it has nothing to check.
            return {};
    }
}

std::optional<QString> FindImageProblem(const std::vector<Command>& commands,
                                        const SlotModel& slotModel,
                                        const std::vector<int>& untick) {
    for (const Command& command : commands) {
        for (int i : SlotsOfCommand(command.kind)) {
            // A slot left out with --untick is skipped even when its INI path is missing.
            if (std::find(untick.begin(), untick.end(), i) != untick.end()) continue;
            const Slot& slot = slotModel.slot(i);
            // Checked before `ticked`: a path the INI names but cannot be found is reported even
            // for an unticked slot.
            if (!slot.missingPath.isEmpty()) {
                return slotLabel(i) + ": cannot find " + slot.missingPath +
                       ", named in the INI file (--untick " + QString::number(i) +
                       " leaves the slot out)";
            }
            if (!slot.ticked) continue;
            // Empty images are not allowed here (`allowEmpty` false).
            if (const auto problem = ImageFileProblem(slot.path, false))
                return slotLabel(i) + ": " + slot.path + ": " + *problem;
        }
    }
    return std::nullopt;
}

std::optional<QString> FindTraceProblem(const QString& trace, const QString& iniFile,
                                        const SlotModel& slotModel, const QString& option) {
    // No trace file was asked for, so nothing can clash.
    if (trace.isEmpty()) return std::nullopt;
    if (sameFile(trace, iniFile)) return option + " " + trace + " is the INI file";
    for (int i = 0; i < kSlotCount; ++i) {
        if (sameFile(trace, slotModel.slot(i).path))
            return option + " " + trace + " is the image of " + slotLabel(i);
    }
    return std::nullopt;
}

}  // namespace vrx::cli
