/*
 * Checks how a device record starts out, how it is reset as a whole or by its names alone, and how
 * it is found by serial, both in a list the caller passes and in the shared g_deviceList. The two
 * reset tests compare whole records with memcmp, so a changed byte fails them even in a field that
 * no line here names.
 */
#include "sorel/core/device_entry.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(DeviceEntry, FreshEntryHasTheDefaults) {
    DeviceEntry e;
    EXPECT_EQ(e.interval, 10);
    EXPECT_EQ(e.startTime, 0);
    EXPECT_EQ(e.chType[0], 13);
    EXPECT_EQ(e.chType[1], 13);
    EXPECT_EQ(e.lcdDisplay, 3);
    EXPECT_EQ(e.serial, 0u);
    EXPECT_EQ(e.isBle, 0);
    EXPECT_STREQ(e.deviceName, "");
    EXPECT_STREQ(e.ch1Name, "");
    EXPECT_STREQ(e.saveFolder, "");
    EXPECT_EQ(e.maxMinTimer1[0], 0);
    EXPECT_EQ(e.pauseWindow[3], 0);

    // Clear brings a used entry back to exactly the fresh state.
    DeviceEntry used;
    used.interval = 600;
    used.serial = 0x003A0001;
    used.chType[1] = 208;
    std::strcpy(used.deviceName, "Room 1");
    used.warnFlags[2] = 1;
    used.isBle = 1;
    used.Clear();
    EXPECT_EQ(std::memcmp(&used, &e, sizeof e), 0);
}

TEST(DeviceEntry, ClearNamesTouchesOnlyTheFourNames) {
    DeviceEntry e;
    e.serial = 0x1234;
    e.interval = 60;
    e.batteryLevel = 4;
    std::strcpy(e.saveFolder, "/data");
    std::strcpy(e.destination, "example.org");
    // Taken after the other fields are set and before the names are, so it holds exactly what
    // ClearNames has to give back.
    DeviceEntry expected = e;
    std::strcpy(e.ch1Name, "ch one");
    std::strcpy(e.ch2Name, "ch two");
    std::strcpy(e.deviceName, "a device name of 26 bytes!");
    std::strcpy(e.groupName, "group");
    e.ClearNames();
    EXPECT_EQ(std::memcmp(&e, &expected, sizeof e), 0);
}

TEST(DeviceEntry, FindDeviceIndexIn) {
    std::vector<DeviceEntry> list;
    // Starts at 7, so the -1 below must have been written by the failed search.
    int index = 7;
    EXPECT_FALSE(FindDeviceIndexIn(list, 1, &index));
    EXPECT_EQ(index, -1);
    list.resize(3);
    list[0].serial = 5;
    list[1].serial = 9;
    list[2].serial = 9;
    EXPECT_TRUE(FindDeviceIndexIn(list, 9, &index));
    EXPECT_EQ(index, 1);  // the first of two with that serial
    EXPECT_TRUE(FindDeviceIndexIn(list, 5, &index));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(FindDeviceIndexIn(list, 6, &index));
    EXPECT_EQ(index, -1);
}

TEST(DeviceEntry, SerialTextsAndCopies) {
    // Eight digits and the terminating zero fill the nine bytes.
    char text[9] = "xxxxxxxx";
    FormatSerialHex(1, text);
    EXPECT_STREQ(text, "00000001");
    FormatSerialHex(0, text);
    EXPECT_STREQ(text, "00000000");
    FormatSerialHex(0xE03AFFFF, text);
    EXPECT_STREQ(text, "E03AFFFF");
    FormatSerialHex(5, nullptr);  // nothing happens
    EXPECT_EQ(FormatSerialHex(0xabcdef), "00ABCDEF");
    // The argument is 0xFF3B0000. The code lies in bits 17 to 23, so bit 16 and the top byte must
    // not reach the result: 0x3B >> 1 is 29.
    EXPECT_EQ(ModelCodeOfSerial(29u << 17 | 0x10000 | 0xFF000000), 29);

    {
        // The list is filled under its mutex, and the braces release it before CopyDeviceEntry is
        // called.
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.assign(2, DeviceEntry());
        g_deviceList[1].serial = 42;
        g_deviceList[1].interval = 120;
    }
    ASSERT_TRUE(CopyDeviceEntry(42).has_value());
    EXPECT_EQ(CopyDeviceEntry(42)->interval, 120);
    EXPECT_FALSE(CopyDeviceEntry(43).has_value());
    g_deviceList.clear();
}
