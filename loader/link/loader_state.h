// The loader's module-wide run state, under the program's own names. One
// instance lives for each thread (`loaderState()`): the window, the
// command-line front end and the sequences all read and write it on the one
// UI thread, and each board of a vrxload rack on its own. Everything starts
// false, zero or empty.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <functional>

namespace vrx {

inline constexpr const char* kProgramTitle = "VRX5520_Loader";
inline constexpr int kSlotCount = 7;  // image slots 0..6

// The image slots by what they hold: the two executables, U-Boot / root FS /
// kernel in 2..4, then the flash image and the flash loader that burns it.
inline constexpr int kPrimarySlot = 0;
inline constexpr int kSecondarySlot = 1;
inline constexpr int kUBootSlot = 2;
inline constexpr int kRootFsSlot = 3;
inline constexpr int kKernelSlot = 4;
inline constexpr int kFlashImageSlot = 5;
inline constexpr int kFlBurnSlot = 6;
// The slots the primary loader takes, each under its own command letter.
inline constexpr bool isCommandSlot(int slot) {
    return slot >= kSecondarySlot && slot <= kKernelSlot;
}

// bCancel: true while the running sequence (or the whole run) is stopped.
// It keeps no value of its own: it shows the stop of the link that runs the
// sequences on this thread, so a stop is raised and withdrawn only there
// (Link::stopSequence, the cancel button) and the two never disagree.
class StopView {
  public:
    operator bool() const { return stopped_ && stopped_(); }
    // `owner` shows its stop here until it detaches or another owner attaches.
    void attach(const void* owner, std::function<bool()> stopped) {
        owner_ = owner;
        stopped_ = std::move(stopped);
    }
    void detach(const void* owner) {
        if (owner_ != owner) return;
        owner_ = nullptr;
        stopped_ = nullptr;
    }
    StopView() = default;
    StopView(const StopView&) = default;
    // Resetting the state's values leaves the view showing its link.
    StopView& operator=(const StopView&) { return *this; }

  private:
    const void* owner_ = nullptr;
    std::function<bool()> stopped_;
};

struct LoaderState {
    StopView bCancel;
    bool bBusy = false;
    bool bDebug = false;
    bool bTerminalMode = false;
    QString sWaitFor;
    QString sIniFile;
    QString sMsg;
    std::int32_t lBytesSent = 0;
    std::int32_t lBytesTotal = 0;
    std::array<QString, 8> sSlotName;
    QString sRxChar;
};

LoaderState& loaderState();

// Back to the start-up values (tests run many windows in one process).
void resetLoaderState();

}  // namespace vrx
