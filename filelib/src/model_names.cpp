#include "filelib/src/model_names.h"

#include "blecom/common/model_names.h"

#include <atomic>
#include <map>

namespace corvane::file {
namespace {

// Pair key: model code, refined by the sub-type byte (codes 97 and 258) or by
// bits 12-15 of the serial (code 77); 0 where nothing refines it.
struct Key {
    int code;
    int refinement;
    bool operator<(const Key& o) const { return code != o.code ? code < o.code : refinement < o.refinement; }
};

struct Pair {
    const char16_t* maker;
    const char16_t* oem;
};

struct Row {
    Key key;
    Pair names;
};

constexpr int kKobalVariantOther = -1;  // code 77 with bits 12-15 other than 5

// The maker's and the OEM edition's names of the models they name differently.
// Where the OEM edition sells a model under the maker's name the two are equal.
constexpr Row kPairs[] = {
    {{5, 0}, {u"Bremo B40", u"Miraq MB-40"}},
    {{7, 0}, {u"Bremo B50", u"Miraq MB-50"}},
    {{9, 0}, {u"Sorel Velkan", u"Miraq SW-1"}},
    {{10, 0}, {u"Sorel Velkis", u"Miraq SW-2"}},
    {{11, 0}, {u"Pimra Velkan", u"Miraq PL-1"}},
    {{12, 0}, {u"Pimra Velkis", u"Miraq PL-2"}},
    {{13, 0}, {u"Sorel Velkor", u"Miraq SW-3"}},
    {{14, 0}, {u"Pimra Velkor", u"Miraq PL-3"}},
    {{22, 0}, {u"Nimbe N1", u"Nimbe N1"}},
    {{23, 0}, {u"Nimbe N2", u"Nimbe N2"}},
    {{24, 0}, {u"Nimbe N3", u"Nimbe N3"}},
    {{26, 0}, {u"Galvo Velkan", u"Miraq GB-1"}},
    {{27, 0}, {u"Galvo Velkis", u"Miraq GB-2"}},
    {{28, 0}, {u"Galvo Velkor", u"Miraq GB-3"}},
    {{29, 0}, {u"Omvik Velkan", u"Miraq OV-1"}},
    {{30, 0}, {u"Omvik Velkis", u"Miraq OV-2"}},
    {{31, 0}, {u"Omvik Velkor", u"Miraq OV-3"}},
    {{41, 0}, {u"Kobal K1", u"Miraq KB-1"}},
    {{43, 0}, {u"Kobalin KL1", u"Miraq KL-1"}},
    {{44, 0}, {u"Kobalin KL2", u"Miraq KL-2"}},
    {{56, 0}, {u"Dravo D1", u"Miraq DN-1"}},
    {{57, 0}, {u"Dravo D2", u"Miraq DN-2"}},
    {{58, 0}, {u"Dravo D3", u"Miraq DN-3"}},
    {{59, 0}, {u"Dravo D4", u"Miraq DN-4"}},
    {{64, 0}, {u"Kobalin R1", u"Miraq KR-1"}},
    {{65, 0}, {u"Kobalin R2", u"Miraq KR-2"}},
    {{66, 0}, {u"Kobalin R3", u"Miraq KR-3"}},
    {{77, 5}, {u"Kobal K2 Pro", u"Miraq KB-2P"}},
    {{77, kKobalVariantOther}, {u"Kobal K2", u"Miraq KB-2"}},
    {{78, 0}, {u"Kobal K2 LAN", u"Miraq KB-2L"}},
    {{79, 0}, {u"Kobal K2 Lite", u"Kobal K2 Lite"}},
    {{80, 0}, {u"Kobal K3", u"Miraq KB-3"}},
    {{81, 0}, {u"Kobal K3 Lite", u"Kobal K3 Lite"}},
    {{92, 0}, {u"Zerik Z1", u"Miraq ZR-1"}},
    {{93, 0}, {u"Zerik Z2", u"Miraq ZR-2"}},
    {{94, 0}, {u"Zerik Z3", u"Miraq ZR-3"}},
    {{96, 0}, {u"Harvik H1", u"Harvik H1"}},
    {{98, 0}, {u"Feskor F1", u"Feskor F1"}},
    {{99, 0}, {u"Feskor F2", u"Feskor F2"}},
    {{97, 161}, {u"Quenne Q1 Pt", u"Miraq QN-1P"}},
    {{97, 162}, {u"Quenne Q1 Tc", u"Miraq QN-1T"}},
    {{97, 163}, {u"Quenne Q1 mA", u"Miraq QN-1A"}},
    {{97, 164}, {u"Quenne Q1 V", u"Miraq QN-1V"}},
    {{97, 165}, {u"Quenne Q1 Pulse", u"Miraq QN-1S"}},
    {{257, 0}, {u"Kobalin KL3", u"Kobalin KL3"}},
    {{259, 0}, {u"Kobalin RF", u"Kobalin RF"}},
    {{258, 161}, {u"Kobalin RQ Pt", u"Miraq KR-QP"}},
    {{258, 162}, {u"Kobalin RQ Tc", u"Miraq KR-QT"}},
    {{258, 163}, {u"Kobalin RQ mA", u"Miraq KR-QA"}},
    {{258, 164}, {u"Kobalin RQ V", u"Miraq KR-QV"}},
    {{258, 165}, {u"Kobalin RQ Pulse", u"Miraq KR-QS"}},
};

// The sound-level unit that only its parameter block tells apart.
constexpr Pair kSpecialPair = {u"Kobalin RQ dB", u"Miraq KR-QD"};

class OemModelNames {
public:
    static const OemModelNames& instance() {
        static const OemModelNames names;  // built once, safe against concurrent first use
        return names;
    }
    const Pair* find(uint32_t serial, int subType) const {
        const int code = modelCodeFromSerial(serial);
        int refinement = 0;
        if (code == 97 || code == 258) refinement = subType;
        else if (code == 77) refinement = ((serial >> 12) & 0xF) == 5 ? 5 : kKobalVariantOther;
        auto it = pairs_.find(Key{code, refinement});
        return it == pairs_.end() ? nullptr : &it->second;
    }

private:
    OemModelNames() {
        for (const Row& r : kPairs) pairs_.emplace(r.key, r.names);
    }
    std::map<Key, Pair> pairs_;
};

std::atomic<int> g_mode{kOemMaker};

// The name of a pair that the mode gives for this serial.
std::u16string Pick(const Pair& p, uint32_t serial, int mode) {
    const bool oem = mode == kOemOem || (mode == kOemAutomatic && isOemSerial(serial));
    return oem ? p.oem : p.maker;
}

}  // namespace

void SetOemMode(int mode) {
    OemModelNames::instance();
    g_mode.store(mode == kOemOem || mode == kOemAutomatic ? mode : kOemMaker);
}

int OemModeNow() { return g_mode.load(); }

std::u16string ModelNameOfSerial(uint32_t serial, int subType, bool normalOnly) {
    initModelNameTable();
    int code = modelCodeFromSerial(serial);
    if (code == 258 && subType == 166) code = 275;
    const ModelNameEntry* e = findModelNameEntry(code);
    return e ? editionName(*e, serial, false, normalOnly) : std::u16string();
}

std::u16string OemModelName(uint32_t serial, int subType) {
    const int mode = g_mode.load();
    if (const Pair* p = OemModelNames::instance().find(serial, subType)) return Pick(*p, serial, mode);
    // The OEM edition names every unlisted model by its alias, as if it were an
    // OEM unit; the maker's edition never does.
    const uint32_t asSerial = mode == kOemOem ? (serial & 0x0FFFFFFFu) | 0xE0000000u : serial;
    return ModelNameOfSerial(asSerial, subType, mode == kOemMaker);
}

std::u16string ModelNameForFile(const RecordedData& d) {
    // A block too short to hold the sub-type byte has none.
    const int subType = (d.modelCode == 97 || d.modelCode == 258) && d.rawParameters.size() > 62
                            ? d.rawParameters[62]
                            : 0;
    if (IsSpecialRemoteBlock(d)) return Pick(kSpecialPair, d.serial, g_mode.load());
    return OemModelName(d.serial, subType);
}

}  // namespace corvane::file
