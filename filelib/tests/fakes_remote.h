/*
 * Builds devices of the remote and older lines, each with a parameter block, sample data and fixed
 * answers to the interface's getters. The Of functions lay out a valid block with the Put helpers,
 * take serials from SerialOf and fill samples through Readings; a test then changes bytes, sizes
 * or null flags before the export. Buffers pass through DataSet, which copies its vector when
 * asked for a pointer. Such a pointer holds until the bytes are changed and asked for again, or
 * until the DataSet is assigned or destroyed.
 */
#pragma once
// Test objects behind the interfaces of the remote units and the older lines.
// Every buffer handed to the library is a heap copy of exactly its size, so the
// sanitizer build catches a read past any of them.
#include "filelib/include/qxfl/QxFl.h"
#include "filelib/tests/fakes.h"
#include "platform/bytes/bytes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qxfl_test {

// Bytes handed over as pointer and size; either can be spoilt.
struct DataSet {
    // Lies far outside the sizes a test would claim, so that small negative sizes can be claimed
    // as well.
    static constexpr int kAsIs = -100000;
    std::vector<uint8_t> bytes;
    int sizeOverride = kAsIs;  // the size the object claims, when set
    // Affects the pointer alone: size() goes on reporting the real or overridden size.
    bool null = false;

    DataSet() = default;
    // A copy makes its own buffer when it is first asked.
    DataSet(const DataSet& o) : bytes(o.bytes), sizeOverride(o.sizeOverride), null(o.null) {}
    // Written by hand because the unique_ptr member rules out a default copy. Dropping copy_ makes
    // the next ptr() build a buffer from the new bytes; the old n_ does no harm, as ptr() tests
    // copy_ first.
    DataSet& operator=(const DataSet& o) {
        bytes = o.bytes;
        sizeOverride = o.sizeOverride;
        null = o.null;
        copy_.reset();
        return *this;
    }

    const uint8_t* ptr() const {
        if (null) return nullptr;
        // The order matters: the buffer must exist and have the same length before std::equal may
        // read bytes.size() bytes from it. With unchanged bytes, repeated calls return the same
        // address.
        if (!copy_ || n_ != bytes.size() || !std::equal(bytes.begin(), bytes.end(), copy_.get())) {
            // Frees the previous buffer, so a pointer handed out before the bytes changed is no
            // longer valid. For empty bytes, new uint8_t[0] still gives a non-null pointer, so
            // null comes from the `null` flag alone.
            copy_.reset(new uint8_t[bytes.size()]);
            std::copy(bytes.begin(), bytes.end(), copy_.get());
            n_ = bytes.size();
        }
        return copy_.get();
    }
    int size() const { return sizeOverride != kAsIs ? sizeOverride : int(bytes.size()); }

private:
    mutable std::unique_ptr<uint8_t[]> copy_;
    mutable size_t n_ = 0;
};

// Writes into existing bytes and does not grow the vector, so the block must be sized first. 1200
// is stored as B0 04.
inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { qx::bytes::putLe16(&b[at], v); }
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { qx::bytes::putLe32(&b[at], v); }
inline void PutText(std::vector<uint8_t>& b, size_t at, const std::string& s) {
    // Adds no terminator: the rest of a field keeps its former bytes, zero in the blocks built
    // here.
    std::memcpy(&b[at], s.data(), s.size());
}

// Readings of `values` u16 each, value v of reading i = base + 10 * v + i.
inline std::vector<uint8_t> Readings(int readings, int values, uint16_t base = 1000) {
    std::vector<uint8_t> d;
    // Values of one reading lie side by side: Readings(2, 2) holds 1000, 1010, 1001, 1011, which
    // makes 8 bytes.
    for (int i = 0; i < readings; ++i)
        for (int v = 0; v < values; ++v) qx::bytes::appendLe16(d, uint16_t(base + 10 * v + i));
    return d;
}

// Every second u16 of a reading stream, starting at `value`.
inline std::vector<uint8_t> Column(const std::vector<uint8_t>& d, int values, int value) {
    std::vector<uint8_t> c;
    // The step is `values` u16, so it is every second one just when `values` is 2. From 1000,
    // 1010, 1001, 1011, Column(d, 2, 1) takes 1010 and 1011. An incomplete value at the end is
    // left out.
    for (size_t i = size_t(value) * 2; i + 2 <= d.size(); i += size_t(values) * 2) c.insert(c.end(), &d[i], &d[i + 2]);
    return c;
}

struct FakeRemote : IQxFlRemote {
    DataSet params, data;
    int64_t last = 1000000000;
    std::string scale;
    bool nullScale = false;
    std::u16string name;
    // While false, GetName() returns null, whatever `name` holds.
    bool hasName = false;

    const uint8_t* GetParameters() const override { return params.ptr(); }
    int GetParametersSize() const override { return params.size(); }
    const uint8_t* GetData() const override { return data.ptr(); }
    int GetDataSize() const override { return data.size(); }
    int64_t GetLastDataUnixtime() const override { return last; }
    const char* GetScaleExpr() const override { return nullScale ? nullptr : scale.c_str(); }
    const char16_t* GetName() const override { return hasName ? name.c_str() : nullptr; }

    // A unit of `code` with a block of `blockSize` bytes: interval 60, data id
    // 500, limits 1200 and 1500 (channel 2: 4000 and 7000), `readings` readings
    // of `values` values each, and the sample count at offset 30.
    static FakeRemote Of(int code, int readings, int values, size_t blockSize = 64, uint32_t low = 0x1234) {
        FakeRemote r;
        std::vector<uint8_t>& b = r.params.bytes;
        // blockSize must be at least 40, because the serial written below takes bytes 36 to 39.
        b.assign(blockSize, 0);
        Put16(b, 0, 60);
        Put16(b, 20, 1200);
        Put16(b, 22, 1500);
        Put16(b, 25, 4000);
        Put16(b, 27, 7000);
        Put16(b, 34, 500);
        Put32(b, 36, SerialOf(code, low));
        r.data.bytes = Readings(readings, values);
        // The number stored is the size of the data in bytes, cut to 16 bits: 3 readings of 2
        // values give 12. It is taken from the finished buffer, so a test that changes the data
        // later has to update it too.
        Put16(b, 30, uint16_t(r.data.bytes.size()));
        return r;
    }
};

struct FakeBase : IQxFlBase {
    int serial = int(SerialOf(96, 0x0777));
    // The angle brackets have to be escaped in XML, so the name also exercises escaping.
    std::u16string name = u"Base <1>";
    int GetSerial() const override { return serial; }
    const char16_t* GetName() const override { return name.c_str(); }
};

// The 192-byte block of the USB remote units and the USB-only line.
inline std::vector<uint8_t> Block192(uint32_t serialAt45, uint16_t interval = 600) {
    std::vector<uint8_t> b(192, 0);
    Put16(b, 0, interval);
    // Each channel has two u16 values, and channels lie five bytes apart: channel 0 at 18 and 20,
    // channel 3 at 33 and 35. The last one ends at byte 36, right before the value at 37.
    for (int ch = 0; ch < 4; ++ch) {
        Put16(b, size_t(18 + 5 * ch), uint16_t(100 + ch));
        Put16(b, size_t(20 + 5 * ch), uint16_t(900 + ch));
    }
    Put16(b, 37, 5000);
    Put16(b, 39, 0);
    Put32(b, 45, serialAt45);
    Put16(b, 56, 777);
    return b;
}

struct FakeHarvik : IQxFlRemoteHarvikUSB {
    DataSet params;
    std::array<DataSet, 6> sets;
    int64_t last = 1000000000;

    const uint8_t* GetParameters() const override { return params.ptr(); }
    int GetParametersSize() const override { return params.size(); }
    const uint8_t* GetData1() const override { return sets[0].ptr(); }
    int GetDataSize1() const override { return sets[0].size(); }
    const uint8_t* GetData2() const override { return sets[1].ptr(); }
    int GetDataSize2() const override { return sets[1].size(); }
    const uint8_t* GetData3() const override { return sets[2].ptr(); }
    int GetDataSize3() const override { return sets[2].size(); }
    const uint8_t* GetData4() const override { return sets[3].ptr(); }
    int GetDataSize4() const override { return sets[3].size(); }
    const uint8_t* GetData5() const override { return sets[4].ptr(); }
    int GetDataSize5() const override { return sets[4].size(); }
    const uint8_t* GetData6() const override { return sets[5].ptr(); }
    int GetDataSize6() const override { return sets[5].size(); }
    int64_t GetLastDataUnixtime() const override { return last; }

    // Illuminance, UV, temperature, humidity with `readings` readings each.
    static FakeHarvik Of(int readings) {
        FakeHarvik h;
        h.params.bytes = Block192(SerialOf(96, 0x0ABC));
        std::vector<uint8_t>& b = h.params.bytes;
        b[50] = 73, b[51] = 85, b[52] = 13, b[53] = 208;
        Put32(b, 12, 45);
        // The total over the four main channels in bytes: readings times 4 channels times 2 bytes,
        // so 3 readings give 24.
        Put16(b, 58, uint16_t(readings * 8));
        PutText(b, 136, "Harvik01");
        // The channels start at 2000, 2100, 2200 and 2300 and rise by 1 per reading, so up to 100
        // readings no value occurs in two channels.
        for (int i = 0; i < 4; ++i) h.sets[size_t(i)].bytes = Readings(readings, 1, uint16_t(2000 + 100 * i));
        // One u16 each, 0x1234 and 0x5678 in little-endian order, whatever the number of readings.
        h.sets[4].bytes = {0x34, 0x12};
        h.sets[5].bytes = {0x78, 0x56};
        return h;
    }
};

struct FakeFeskor : IQxFlRemoteFeskorUSB {
    DataSet params;
    std::array<DataSet, 3> sets;
    int64_t last = 1000000000;

    const uint8_t* GetParameters() const override { return params.ptr(); }
    int GetParametersSize() const override { return params.size(); }
    const uint8_t* GetData1() const override { return sets[0].ptr(); }
    int GetDataSize1() const override { return sets[0].size(); }
    const uint8_t* GetData2() const override { return sets[1].ptr(); }
    int GetDataSize2() const override { return sets[1].size(); }
    const uint8_t* GetData3() const override { return sets[2].ptr(); }
    int GetDataSize3() const override { return sets[2].size(); }
    int64_t GetLastDataUnixtime() const override { return last; }

    static FakeFeskor Of(int readings) {
        FakeFeskor f;
        f.params.bytes = Block192(SerialOf(98, 0x0DEF));
        std::vector<uint8_t>& b = f.params.bytes;
        b[50] = 66, b[51] = 13, b[52] = 209;
        // Three channels of 2 bytes each, hence 6 bytes per reading.
        Put16(b, 58, uint16_t(readings * 6));
        PutText(b, 136, "CO2 unit");
        for (int i = 0; i < 3; ++i) f.sets[size_t(i)].bytes = Readings(readings, 1, uint16_t(400 + 100 * i));
        return f;
    }
};

struct FakeNimbe : IQxFlNimbe {
    // Mixes ASCII and katakana, so the name must be converted from UTF-16 properly to come out
    // right.
    std::u16string unit = u"Nimbe ユニット";
    bool nullUnit = false;
    DataSet table, data;
    int64_t last = 1000000000;

    const char16_t* GetUnitName() const override { return nullUnit ? nullptr : unit.c_str(); }
    const uint8_t* GetRecTbl() const override { return table.ptr(); }
    int GetRecTblSize() const override { return table.size(); }
    const uint8_t* GetData() const override { return data.ptr(); }
    int GetDataSize() const override { return data.size(); }
    int64_t GetLastDataUnixtime() const override { return last; }

    static FakeNimbe Of(int code, int readings) {
        FakeNimbe n;
        n.table.bytes.assign(64, 0);
        Put16(n.table.bytes, 0, 300);
        Put16(n.table.bytes, 26, 321);
        // One value per reading, so the byte count is twice the readings.
        Put16(n.table.bytes, 30, uint16_t(readings * 2));
        Put32(n.table.bytes, 36, SerialOf(code, 0x0222));
        n.data.bytes = Readings(readings, 1, 2500);
        return n;
    }
};

struct FakeDravo : IQxFlDravo {
    uint32_t serial = SerialOf(56, 0x0333);
    std::string unit = "Dravo <A>", ch1 = "Temp", ch2 = "";
    DataSet table, data;

    uint32_t GetSerial() const override { return serial; }
    const char* GetUnitName() const override { return unit.c_str(); }
    const char* GetCh1Name() const override { return ch1.c_str(); }
    const char* GetCh2Name() const override { return ch2.c_str(); }
    const uint8_t* GetRecTbl() const override { return table.ptr(); }
    int GetRecTblSize() const override { return table.size(); }
    const uint8_t* GetData() const override { return data.ptr(); }
    int GetDataSize() const override { return data.size(); }

    static FakeDravo Of(int code, int readings) {
        FakeDravo d;
        d.serial = SerialOf(code, 0x0333);
        std::vector<uint8_t>& b = d.table.bytes;
        // 38 bytes are just enough: the last field written below takes bytes 36 and 37.
        b.assign(38, 0);
        Put32(b, 6, 1600000000);
        Put16(b, 20, 120);
        Put16(b, 22, 4242);
        b[26] = 13, b[27] = 0x02;  // upper limit in use only
        Put16(b, 28, 800);
        Put16(b, 30, 1400);
        // Adds bit 0 to the bit that marks the upper limit above, so this channel differs from the
        // first in which limits are in use.
        b[32] = 208, b[33] = 0x03;
        Put16(b, 34, 200);
        Put16(b, 36, 800);
        // Both channels share one buffer, value by value: the first gets 1000, 1001 and so on, the
        // second 1010, 1011. Column separates them again.
        d.data.bytes = Readings(readings, 2);
        return d;
    }
};

struct FakeBremo : IQxFlBremo {
    DataSet table;
    std::array<DataSet, 6> sets;
    int64_t last = 1000000000;
    uint32_t serial = SerialOf(5, 0x0444);

    const uint8_t* GetRecTbl() const override { return table.ptr(); }
    int GetRecTblSize() const override { return table.size(); }
    const uint8_t* GetData1() const override { return sets[0].ptr(); }
    int GetDataSize1() const override { return sets[0].size(); }
    const uint8_t* GetData2() const override { return sets[1].ptr(); }
    int GetDataSize2() const override { return sets[1].size(); }
    const uint8_t* GetData3() const override { return sets[2].ptr(); }
    int GetDataSize3() const override { return sets[2].size(); }
    const uint8_t* GetData4() const override { return sets[3].ptr(); }
    int GetDataSize4() const override { return sets[3].size(); }
    const uint8_t* GetData5() const override { return sets[4].ptr(); }
    int GetDataSize5() const override { return sets[4].size(); }
    const uint8_t* GetData6() const override { return sets[5].ptr(); }
    int GetDataSize6() const override { return sets[5].size(); }
    int64_t GetLastDataUnixtime() const override { return last; }
    uint32_t GetSerial() const override { return serial; }

    // Model 5: six channels (the last two one byte each); model 7: three.
    static FakeBremo Of(int code, int readings) {
        FakeBremo f;
        f.serial = SerialOf(code, 0x0444);
        // The block's serial field stays 0, because this device reports its serial through
        // GetSerial().
        f.table.bytes = Block192(0);
        std::vector<uint8_t>& b = f.table.bytes;
        // The commas make the four assignments one statement, which lets the else below belong to
        // this if without braces.
        if (code == 5) b[50] = 73, b[51] = 85, b[52] = 14, b[53] = 208;
        else b[50] = 66, b[51] = 14, b[52] = 208;
        PutText(b, 64, "Lux");
        PutText(b, 80, "UV");
        // Takes bytes 96 to 111, right up to the next name at 112, so a reader has to stop at the
        // field's length and not look for a zero.
        PutText(b, 96, "0123456789ABCDEF");  // a full field, no terminator
        PutText(b, 112, "Hum");
        // The second half of this name is stored at a lower offset, 128, than the first half at
        // 146, so reading the halves in offset order would swap them.
        PutText(b, 146, "Bremo first half");  // 16 characters
        PutText(b, 128, "second");
        const int sensors = code == 5 ? 4 : 3;
        for (int i = 0; i < sensors; ++i) f.sets[size_t(i)].bytes = Readings(readings, 1, uint16_t(3000 + 100 * i));
        // For model 7, sets 3 to 5 stay empty: a non-null pointer with size 0.
        if (code == 5) {
            f.sets[4].bytes = {0x11};
            f.sets[5].bytes = {0x22};
        }
        return f;
    }
};

}  // namespace qxfl_test
