#pragma once
// Model codes and the model-name map. Every deliverable that shows or writes a
// model name derives it from the logger's serial number through this one table.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>

// Sub-variant codes: bit 16 of the serial refines four base codes; the
// advertisement refines 258 further by input type.
inline constexpr int kModelCodeKobalinBase = 257;    // sub-variant of 81
inline constexpr int kModelCodeBleRemote = 258;      // sub-variant of 97
inline constexpr int kModelCodeBleRemoteB = 259;     // sub-variant of 99
inline constexpr int kModelCodeUnitSub = 276;        // sub-variant of 63

// The name a lookup gives for a code without a row (spelled as the programs
// have always shown it).
inline constexpr char16_t kUnknownModelName[] = u"UNKOWN";

// Model code of a serial number: bits 17-23, with bit 16 selecting the
// sub-variant codes of 81, 97, 99 and 63.
int modelCodeFromSerial(uint32_t serial);

// The model code refined by the advertisement's manufacturer payload (company
// identifier first): a 258 unit names its input type in payload byte 6.
int modelCodeFromAdvert(uint32_t serial, std::span<const uint8_t> payload);

// True for a logger made for the OEM edition (serial 0xE0000000-0xEFFFFFFF).
inline bool isOemSerial(uint32_t serial) { return (serial & 0xF0000000u) == 0xE0000000u; }

// One row of the map. Both texts are constants of the program; `alias` is the
// OEM edition's name of the same model and empty where that edition has none.
struct ModelNameEntry {
    const char16_t* name;
    const char16_t* alias;
};

// The map from model code to entry: filled once, on first use, read-only after.
const std::map<int, ModelNameEntry>& modelNameTable();
// Makes sure the map is filled. Safe to call from any thread, any number of times.
void initModelNameTable();
// The row of a code, or nullptr.
const ModelNameEntry* findModelNameEntry(int code);

// The maker's model name of a logger, as the Bluetooth LE library reports it:
// the row's name, or "UNKOWN" for a code without a row. The alias is never used.
std::u16string getModelName(uint32_t serial, std::span<const uint8_t> payload = {});

// The edition rule on one row: the alias (empty when the row has none) for an
// OEM logger (its serial, or `oem` to treat every logger as one) unless the
// caller asked for the `primary` name; otherwise the row's name.
std::u16string editionName(const ModelNameEntry& entry, uint32_t serial, bool oem, bool primary);

// The model name under the edition rule, for deliverables that serve both
// editions. The alias is taken when the logger is an OEM one (its serial, or
// `oem` to treat every logger as one) and the caller did not ask for the
// `primary` name; a row without an alias then gives an empty text. A code
// without a row gives an empty text, not "UNKOWN".
std::u16string getModelNameForEdition(uint32_t serial, std::span<const uint8_t> payload, bool oem,
                                      bool primary);
