/*
 * Holds each slot's state the way the window does. The INI file, a browsed file, a typed address
 * and the tick box each change a slot. Every fill goes through apply, which reads the image
 * through the shelf when one is set and records its stamp. Slots start with their initial address
 * text.
 */
#include "cli/plan/slot_model.h"

#include "app/address_check.h"
#include "app/slot_rules.h"
#include "cli/plan/image_shelf.h"
#include "files/file_error.h"
#include "files/file_name.h"

namespace vrx::cli {

SlotModel::SlotModel() {
    for (int i = 0; i < kSlotCount; ++i) slots_[i].address = InitialAddressText(i);
}

void SlotModel::loadIni(const QString& iniFile, const QString& folder) {
    const auto fills = IniSlotFills(iniFile, folder);
    for (int i = 0; i < kSlotCount; ++i) {
        if (fills[i]) apply(i, *fills[i]);
    }
}

// A file that is not regular and readable is refused, and the slot is left as it was. An accepted
// path is stored absolute.
bool SlotModel::browse(int i, const QString& path) {
    const FileFacts facts = FileFactsOf(path);
    if (!facts.regular || !facts.readable) return false;
    apply(i, BrowsedSlotFill(AbsoluteFileName(path)));
    return true;
}

void SlotModel::apply(int i, const SlotFill& fill) {
    Slot& s = slots_.at(i);
    if (fill.address) s.address = *fill.address;
    if (fill.size) s.size = *fill.size;
    s.name = fill.name;
    s.path = fill.path;
    // The old image is dropped first, so a fill whose read fails has no image and keeps only the
    // stamp of its path.
    s.image.reset();
    s.stamp = StampOf(fill.path);
    if (!fill.path.isEmpty()) {
        try {
            s.image = shelf_ ? shelf_->read(fill.path) : ReadImage(fill.path);
            s.stamp = s.image->stamp;
        } catch (const FileError&) {
            // The run's check names the problem; the sequence finds it again.
        }
    }
    s.toolTip = fill.toolTip;
    s.ticked = fill.ticked;
    s.missingPath = fill.missingPath;
    // Tells any listener, and only for the primary slot, whether that slot now has a file.
    if (i == kPrimarySlot && primaryFileChanged) primaryFileChanged(!s.path.isEmpty());
}

void SlotModel::typeAddress(int i, const QString& text) {
    slots_.at(i).address = NormalizeAddressText(text, i);
}

void SlotModel::setTicked(int i, bool ticked) {
    Slot& s = slots_.at(i);
    // A slot without a file can never be ticked.
    s.ticked = ticked && !s.path.isEmpty();
}

}  // namespace vrx::cli
