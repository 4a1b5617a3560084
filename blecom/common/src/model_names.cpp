/*
 * Turns a logger's serial number, and for one model its advertisement payload, into a product
 * name. The serial yields a model code, the payload may refine that code, and the result is looked
 * up in a map built from the constant rows below. A found row then gives its name directly or
 * passes through the edition rule, which chooses between its two texts. The map is not changed
 * after it is built, so lookups need no lock.
 */
#include "blecom/common/model_names.h"

namespace {

// The rows are grouped by product line, not sorted by code; the map built from them does the
// ordering.
struct Row {
    int code;
    ModelNameEntry entry;
};

// The maker's and the OEM edition's product names. A Velkor (third channel
// variant) has no OEM name.
constexpr Row kRows[] = {
    // USB-only loggers
    {1, {u"Bremo B10", u"Miraq MB-10"}},
    {2, {u"Bremo B20", u"Miraq MB-20"}},
    {3, {u"Bremo B20H", u""}},
    {4, {u"Bremo B30", u"Miraq MB-30"}},
    {5, {u"Bremo B40", u"Miraq MB-40"}},
    {7, {u"Bremo B50", u"Miraq MB-50"}},
    // Wi-Fi, wired LAN, Wi-Fi and Bluetooth, the newer generation and its revision
    {9, {u"Sorel Velkan", u"Miraq SW-1"}},
    {10, {u"Sorel Velkis", u"Miraq SW-2"}},
    {13, {u"Sorel Velkor", u""}},
    {11, {u"Pimra Velkan", u"Miraq PL-1"}},
    {12, {u"Pimra Velkis", u"Miraq PL-2"}},
    {14, {u"Pimra Velkor", u""}},
    {26, {u"Galvo Velkan", u"Miraq GB-1"}},
    {27, {u"Galvo Velkis", u"Miraq GB-2"}},
    {28, {u"Galvo Velkor", u""}},
    {29, {u"Omvik Velkan", u"Miraq OV-1"}},
    {30, {u"Omvik Velkis", u"Miraq OV-2"}},
    {31, {u"Omvik Velkor", u""}},
    {85, {u"Liskar Velkan", u"Miraq LK-1"}},
    {86, {u"Liskar Velkis", u"Miraq LK-2"}},
    {87, {u"Liskar Velkor", u""}},
    // The older line and the newer generation's other models
    {22, {u"Nimbe N1", u""}},
    {23, {u"Nimbe N2", u""}},
    {24, {u"Nimbe N3", u""}},
    {32, {u"Nimbe N1 Plus", u""}},
    {33, {u"Nimbe N2 Plus", u""}},
    {34, {u"Nimbe N3 Plus", u""}},
    {35, {u"Omvik Probe", u""}},
    // The older network loggers
    {56, {u"Dravo D1", u"Miraq DN-1"}},
    {57, {u"Dravo D2", u"Miraq DN-2"}},
    {58, {u"Dravo D3", u"Miraq DN-3"}},
    {59, {u"Dravo D4", u"Miraq DN-4"}},
    // An older logger line; 260-264 are 21 by input type
    {19, {u"Tessa T1", u"Miraq TS-1"}},
    {20, {u"Tessa T2", u"Miraq TS-2"}},
    {21, {u"Tessa T3", u"Miraq TS-3"}},
    {260, {u"Tessa T3 Pt", u"Miraq TS-3P"}},
    {261, {u"Tessa T3 Tc", u"Miraq TS-3T"}},
    {262, {u"Tessa T3 mA", u"Miraq TS-3A"}},
    {263, {u"Tessa T3 V", u"Miraq TS-3V"}},
    {264, {u"Tessa T3 Pulse", u"Miraq TS-3S"}},
    // Base stations of the wireless series
    {41, {u"Kobal K1", u"Miraq KB-1"}},
    {42, {u"Kobal K1 Lite", u""}},
    {77, {u"Kobal K2", u"Miraq KB-2"}},
    {78, {u"Kobal K2 LAN", u"Miraq KB-2L"}},
    {79, {u"Kobal K2 Lite", u""}},
    {80, {u"Kobal K3", u"Miraq KB-3"}},
    {81, {u"Kobal K3 Lite", u""}},
    // Remote units of the wireless series; 265-269 are 97 by input type
    {92, {u"Zerik Z1", u"Miraq ZR-1"}},
    {93, {u"Zerik Z2", u"Miraq ZR-2"}},
    {94, {u"Zerik Z3", u"Miraq ZR-3"}},
    {96, {u"Harvik H1", u""}},
    {97, {u"Quenne Q1", u"Miraq QN-1"}},
    {98, {u"Feskor F1", u""}},
    {99, {u"Feskor F2", u""}},
    {265, {u"Quenne Q1 Pt", u"Miraq QN-1P"}},
    {266, {u"Quenne Q1 Tc", u"Miraq QN-1T"}},
    {267, {u"Quenne Q1 mA", u"Miraq QN-1A"}},
    {268, {u"Quenne Q1 V", u"Miraq QN-1V"}},
    {269, {u"Quenne Q1 Pulse", u"Miraq QN-1S"}},
    // Another unit line
    {62, {u"Ulvan U1", u""}},
    {63, {u"Ulvan U2", u""}},
    {276, {u"Ulvan U2 Plus", u""}},
    // Bluetooth series: base stations, remote units; 270-275 are 258 by input type
    {43, {u"Kobalin KL1", u"Miraq KL-1"}},
    {44, {u"Kobalin KL2", u"Miraq KL-2"}},
    {257, {u"Kobalin KL3", u""}},
    {64, {u"Kobalin R1", u"Miraq KR-1"}},
    {65, {u"Kobalin R2", u"Miraq KR-2"}},
    {66, {u"Kobalin R3", u"Miraq KR-3"}},
    {258, {u"Kobalin RQ", u"Miraq KR-Q"}},
    {259, {u"Kobalin RF", u""}},
    {270, {u"Kobalin RQ Pt", u"Miraq KR-QP"}},
    {271, {u"Kobalin RQ Tc", u"Miraq KR-QT"}},
    {272, {u"Kobalin RQ mA", u"Miraq KR-QA"}},
    {273, {u"Kobalin RQ V", u"Miraq KR-QV"}},
    {274, {u"Kobalin RQ Pulse", u"Miraq KR-QS"}},
    {275, {u"Kobalin RQ Hum", u"Miraq KR-QH"}},
    // Single models of other kinds
    {47, {u"Velk Gate", u""}},
    {55, {u"Velk Relay", u""}},
};

// Input-type byte of a 258 unit's advertisement and the code it selects.
struct Refinement {
    uint8_t inputType;
    int code;
};
// Two input bytes, 0x50 and 0x51, share code 274. A byte not listed here leaves the unit at 258.
constexpr Refinement kRemoteInputTypes[] = {
    {0x10, 270}, {0x20, 271}, {0x30, 272}, {0x40, 273}, {0x50, 274}, {0x51, 274}, {0x60, 275},
};
constexpr size_t kRefiningPayloadSize = 20;
// Two bytes of company identifier plus four of serial give offset 6.
constexpr size_t kInputTypeOffset = 6;  // after the company identifier and the serial

const ModelNameEntry* entryFor(uint32_t serial, std::span<const uint8_t> payload) {
    return findModelNameEntry(modelCodeFromAdvert(serial, payload));
}

}  // namespace

// The mask drops the serial's bits above 23. For example, 0x00C30000 has 97 in bits 17-23 and bit
// 16 set, so it gives 258, while 0x00C20000 gives plain 97. The sub-variant codes lie above 127,
// so they cannot collide with a seven-bit base code.
int modelCodeFromSerial(uint32_t serial) {
    const int code = int((serial >> 17) & 0x7F);
    if (serial & 0x10000u) {
        switch (code) {
        case 81: return kModelCodeKobalinBase;
        case 97: return kModelCodeBleRemote;
        case 99: return kModelCodeBleRemoteB;
        case 63: return kModelCodeUnitSub;
        // Bit 16 means nothing for the other base codes, which are returned as they are.
        default: break;
        }
    }
    return code;
}

int modelCodeFromAdvert(uint32_t serial, std::span<const uint8_t> payload) {
    const int code = modelCodeFromSerial(serial);
    // The exact length check also keeps the read at offset 6 in range; an empty payload, the
    // default of getModelName, therefore skips the refinement.
    if (code == kModelCodeBleRemote && payload.size() == kRefiningPayloadSize) {
        for (const Refinement& r : kRemoteInputTypes)
            if (payload[kInputTypeOffset] == r.inputType) return r.code;
    }
    return code;
}

const std::map<int, ModelNameEntry>& modelNameTable() {
    // Initialisation of a local static runs once even when several threads arrive together; the
    // others wait until the map is filled.
    static const std::map<int, ModelNameEntry> table = [] {
        std::map<int, ModelNameEntry> t;
        // emplace keeps the existing entry, so if a code were listed twice the first row would
        // win.
        for (const Row& r : kRows) t.emplace(r.code, r.entry);
        return t;
    }();
    return table;
}

void initModelNameTable() { (void)modelNameTable(); }

const ModelNameEntry* findModelNameEntry(int code) {
    const auto& table = modelNameTable();
    auto it = table.find(code);
    // The pointer refers to the entry inside the static map, so callers must not free it.
    return it == table.end() ? nullptr : &it->second;
}

std::u16string getModelName(uint32_t serial, std::span<const uint8_t> payload) {
    const ModelNameEntry* e = entryFor(serial, payload);
    return e ? e->name : kUnknownModelName;
}

std::u16string getModelNameForEdition(uint32_t serial, std::span<const uint8_t> payload, bool oem,
                                      bool primary) {
    const ModelNameEntry* e = entryFor(serial, payload);
    return e ? editionName(*e, serial, oem, primary) : std::u16string();
}

std::u16string editionName(const ModelNameEntry& entry, uint32_t serial, bool oem, bool primary) {
    // A null alias is treated like an empty one, because a string must not be built from a null
    // pointer. An OEM serial with code 13 thus gives an empty text, but "Sorel Velkor" when
    // primary is set.
    if (!primary && (oem || isOemSerial(serial))) return entry.alias ? entry.alias : u"";
    return entry.name;
}
