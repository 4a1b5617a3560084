/*
 * Checks the port numbering, the simulated list, their merging and the identifier parser. The
 * realPorts cases run on a temporary directory tree shaped like sysfs, while the merging case goes
 * through allPorts and so also reads the machine's real /sys and the process environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "outside/usbserial/src/port_table.h"

using namespace qx::usbserial;
namespace fs = std::filesystem;

namespace {

// A made-up sysfs: class/tty/<name>/device links into devices/ where the USB
// device folder holds idVendor and idProduct.
class FakeSysfs {
public:
    FakeSysfs() {
        // mkdtemp overwrites the X characters in place, so this must be a writable array.
        char t[] = "/tmp/qx-sysfs-XXXXXX";
        root_ = mkdtemp(t);
    }
    ~FakeSysfs() { fs::remove_all(root_); }
    // Give each device its own busPort: a repeated one would share the folder and overwrite the id
    // files of the earlier device.
    void usbTty(const std::string& name, const char* vid, const char* pid, int busPort) {
        fs::path usbDev = root_ / "devices" / "usb1" / ("1-" + std::to_string(busPort));
        fs::path intf = usbDev / ("1-" + std::to_string(busPort) + ":1.0");
        fs::create_directories(intf / "tty" / name);
        std::ofstream(usbDev / "idVendor") << vid << "\n";
        std::ofstream(usbDev / "idProduct") << pid << "\n";
        fs::create_directories(root_ / "class" / "tty" / name);
        // The link leads to the interface folder, one level below the id files, so the lookup has
        // to climb to find them.
        fs::create_directory_symlink(intf, root_ / "class" / "tty" / name / "device");
    }
    void plainTty(const std::string& name) { fs::create_directories(root_ / "class" / "tty" / name); }
    std::string root() const { return root_.string(); }

private:
    fs::path root_;
};

}  // namespace

TEST(UsbSerialPorts, RealPortsAreTheMakersAcmTtysNumberedByKernelNumber) {
    FakeSysfs s;
    s.usbTty("ttyACM0", "1234", "5678", 1);
    s.usbTty("ttyACM3", "1234", "5678", 2);
    s.usbTty("ttyACM1", "1234", "9999", 3);  // another product
    s.usbTty("ttyUSB0", "1234", "5678", 4);  // not a CDC port
    s.usbTty("ttyACM", "1234", "5678", 5);   // no number
    s.plainTty("ttyS0");
    s.plainTty("ttyACM7");  // no USB parent
    auto ports = realPorts(s.root(), "/dev", UsbId{0x1234, 0x5678});
    // Kernel numbers 0 and 3 become ports 1 and 4; the gap between them stays.
    EXPECT_EQ(ports, (std::map<int, std::string>{{1, "/dev/ttyACM0"}, {4, "/dev/ttyACM3"}}));
    EXPECT_EQ(realPorts(s.root(), "/dev", UsbId{0x1234, 0x9999}), (std::map<int, std::string>{{2, "/dev/ttyACM1"}}));
    // A missing class/tty folder gives an empty map, not an exception.
    EXPECT_TRUE(realPorts(s.root() + "/nothing", "/dev", UsbId{0x1234, 0x5678}).empty());
}

TEST(UsbSerialPorts, SimulatedPortList) {
    EXPECT_EQ(simPorts("201=/dev/pts/3,5=/dev/pts/4"),
              (std::map<int, std::string>{{5, "/dev/pts/4"}, {201, "/dev/pts/3"}}));
    // In turn: no digits, below and above the range, no path, no number, an empty item, then 7
    // twice and the highest number allowed.
    EXPECT_EQ(simPorts("x=/a,0=/b,257=/c,9=,=/d,,7=/e,7=/f,256=/g"),
              (std::map<int, std::string>{{7, "/e"}, {256, "/g"}}))
        << "malformed items are skipped; the first of a number wins";
    EXPECT_TRUE(simPorts(nullptr).empty());
    EXPECT_TRUE(simPorts("").empty());
}

TEST(UsbSerialPorts, SimulatedPortsBelongToTheMakersIdAndRealPortsWin) {
    // The variable is process-wide, hence the unsetenv at the end. The expected values presume
    // that no attached ttyACM device carries these identifiers.
    setenv("QXKOBAL_SIM_PORTS", "3=/dev/null,4=/dev/no-such-port", 1);
    EXPECT_EQ(allPorts(UsbId{0x1234, 0x5678}).at(3), "/dev/null");
    EXPECT_EQ(allPorts(UsbId{0x1234, 0x5678}).count(4), 0u);  // an unplugged logger's port is gone
    // One digit off the maker's product id is enough to leave the simulated ports out, though the
    // variable is still set.
    EXPECT_TRUE(allPorts(UsbId{0x1234, 0x5679}).empty());
    unsetenv("QXKOBAL_SIM_PORTS");
}

TEST(UsbSerialPorts, IdentifierText) {
    EXPECT_EQ(parseUsbId("12ab-cd34"), (UsbId{0x12AB, 0xCD34}));
    EXPECT_EQ(parseUsbId("12AB-CD34"), (UsbId{0x12AB, 0xCD34}));
    // Wrong separator, one digit short, one too many, a non-hex letter, and empty text.
    for (const char* bad : {"12ab_cd34", "12ab-cd3", "12ab-cd345", "g2ab-cd34", ""}) EXPECT_FALSE(parseUsbId(bad)) << bad;
    EXPECT_FALSE(parseUsbId(nullptr));
    // Holds only when the build sets QX_USB_VID and QX_USB_PID to these values.
    EXPECT_EQ(makerId(), (UsbId{0x1234, 0x5678}));
}
