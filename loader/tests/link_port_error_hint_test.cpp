// The hint a port that would not open adds to the system's words: the group
// and the ways in for a permission problem (the udev rule only for a USB
// adapter, which is all it can match), ModemManager for a busy ttyACM device,
// nothing where the system's words say it all.
#include <gtest/gtest.h>

#include "port/port_error_hint.h"

namespace vrx {
namespace {

// Each case gives PortOpenHint the facts of one failed open and checks only fragments that must or
// must not appear, so the wording around them can change without breaking the test.
TEST(PortOpenHint, NamesTheDeviceTheGroupAndTheWayIn) {
    // The saysNot list keeps advice off the wrong device kind: the built-in /dev/ttyS0 case
    // forbids "udev" and "adapter", and the busy /dev/ttyUSB3 case forbids "ModemManager".
    struct Case {
        const char* name;
        // Facts are given in aggregate order: device path, cause, owning group, and a flag. An
        // empty group means no group may open the device. With the flag true, the hint keeps "log
        // out and in again" and drops the usermod command.
        PortOpenFacts facts;
        std::vector<const char*> says;
        std::vector<const char*> saysNot;
    };
    // The device kind picks the remedy when no group may open the port. /dev/ttyUSB2 gets
    // kUdevRulePath and "plug the adapter", /dev/ttyS0 gets "administrator", and /dev/pts/4 gets
    // "as this user".
    const Case cases[] = {
        {"not in the owning group",
         {"/dev/ttyUSB0", PortOpenCause::AccessDenied, "dialout", false},
         {"/dev/ttyUSB0 belongs to the group dialout", "sudo usermod -aG dialout $USER",
          "log out and in again", "udev rule", kUdevRulePath},
         {"ModemManager"}},
        {"another owning group",
         {"/dev/ttyACM1", PortOpenCause::AccessDenied, "uucp", false},
         {"group uucp", "sudo usermod -aG uucp $USER"},
         {"dialout"}},
        {"joined the group after logging in",
         {"/dev/ttyUSB0", PortOpenCause::AccessDenied, "dialout", true},
         {"/dev/ttyUSB0", "dialout", "log out and in again"},
         {"usermod"}},
        {"no group may open the adapter",
         {"/dev/ttyUSB2", PortOpenCause::AccessDenied, "", false},
         {"/dev/ttyUSB2 may be opened by its owner only", kUdevRulePath, "plug the adapter"},
         {"usermod"}},
        {"no group may open the built-in port",
         {"/dev/ttyS0", PortOpenCause::AccessDenied, "", false},
         {"/dev/ttyS0 may be opened by its owner only", "administrator"},
         {"usermod", "udev", "adapter"}},
        {"a built-in port of a group",
         {"/dev/ttyS1", PortOpenCause::AccessDenied, "dialout", false},
         {"/dev/ttyS1 belongs to the group dialout", "sudo usermod -aG dialout $USER"},
         {"udev", "adapter"}},
        {"another user's pseudo-terminal",
         {"/dev/pts/4", PortOpenCause::AccessDenied, "", false},
         {"/dev/pts/4 is a pseudo-terminal", "as this user"},
         {"udev", "adapter", "usermod"}},
        {"a pseudo-terminal of a group",
         {"/dev/pts/5", PortOpenCause::AccessDenied, "tty", false},
         {"/dev/pts/5 belongs to the group tty"},
         {"udev", "adapter"}},
        {"busy ttyACM",
         {"/dev/ttyACM0", PortOpenCause::Busy, "", false},
         {"/dev/ttyACM0 is in use", "ModemManager"},
         {"usermod"}},
        {"busy ttyUSB",
         {"/dev/ttyUSB3", PortOpenCause::Busy, "", false},
         {"/dev/ttyUSB3 is in use by another program"},
         {"ModemManager", "usermod"}},
        {"no folder for the lock file",
         {"/dev/ttyUSB4", PortOpenCause::NoLockFolder, "", false},
         {"/dev/ttyUSB4 was not opened", "no lock file could be made", "/var/lock"},
         {"another program", "minicom", "usermod"}},
    };
    for (const Case& c : cases) {
        const QString hint = PortOpenHint(c.facts);
        // startsWith on an empty hint is false, so this check also requires every case here to
        // produce a non-empty hint.
        EXPECT_TRUE(hint.startsWith('\n')) << c.name << ": the hint starts a line of its own";
        for (const char* text : c.says)
            EXPECT_TRUE(hint.contains(QLatin1String(text))) << c.name << ": " << text;
        // Absence is checked per case as well, so a fragment leaking into another cause's hint
        // fails under that case's name.
        for (const char* text : c.saysNot)
            EXPECT_FALSE(hint.contains(QLatin1String(text))) << c.name << ": " << text;
    }
}

TEST(PortOpenHint, NoHintWhereTheSystemsWordsSayItAll) {
    // For cause Other the hint is the empty string, not a newline, so the system's message is
    // shown alone.
    EXPECT_EQ(PortOpenHint({"/nonexistent/ttyUSB0", PortOpenCause::Other, "", false}), "");
}

TEST(PortOpenHint, AMissingDeviceIsNoPermissionProblem) {
    // A device that does not exist is reported as DeviceNotFoundError. It must map to Other, so no
    // group or udev advice is given for a path that is simply wrong.
    const PortOpenFacts facts =
        InspectPortOpenFailure("/nonexistent/ttyUSB0", QSerialPort::DeviceNotFoundError);
    EXPECT_EQ(facts.cause, PortOpenCause::Other);
    // The facts keep the path exactly as passed, which is the device the hint would name.
    EXPECT_EQ(facts.device, "/nonexistent/ttyUSB0");
}

}  // namespace
}  // namespace vrx
