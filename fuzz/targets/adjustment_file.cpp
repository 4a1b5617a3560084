// An adjustment file the user opens in the adjustment dialog, checked and
// computed as the dialog does before it sends anything, beside the history
// block the logger keeps.
//   byte 0:     bit 0 the dialog's Fahrenheit flag
//   bytes 1-2:  the logger's channel type codes
//   rest:       the file (its first 97 bytes count); bytes 97-176 of it are
//               also taken as the logger's 80-byte history block
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "sorel/diagnostics/adjust/adjustment.h"
#include "sorel/diagnostics/adjust/adjustment_file.h"

namespace adj = sorel::adjust;
using qx::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qx::fuzz::FuzzInput in(data, size);
    const bool fahrenheit = in.byte() & 1;
    const uint8_t chType[2] = {in.byte(), in.byte()};
    const std::vector<uint8_t> file = in.rest();

    adj::HistoryBlock history{};
    if (file.size() > adj::kFileSize)
        std::copy_n(file.begin() + adj::kFileSize, std::min(history.size(), file.size() - adj::kFileSize),
                    history.begin());
    const adj::Records records = adj::ParseHistory(history);
    adj::LeadingPresentCount(records);
    adj::AdjustmentsSinceReset(records);
    adj::HistoryTotalGain(history, 0);
    adj::HistoryTotalGain(history, 1);
    adj::MakeHistoryList(0, records, chType[0] & 1, 0);

    const auto inputs = adj::ParseAdjustmentFile(file);
    if (!inputs) return 0;
    // What the dialog would save again reads back the same.
    const auto again = adj::ParseAdjustmentFile(adj::AdjustmentFileImage(*inputs));
    check(again.has_value(), "a read adjustment file does not read back once written");

    const adj::Validation v = adj::ValidateInputs(*inputs, fahrenheit, chType);
    if (!v.ok) return 0;
    const int16_t currentGain[2] = {1000, 1000}, currentOffset[2] = {0, 0};
    const adj::Composition c = adj::Compose(v.lines, *inputs, currentGain, currentOffset);
    if (c.failedChannel) {
        adj::LimitMessage(c, v.lines, chType);
        return 0;
    }
    adj::ConfirmationText(v.lines, *inputs, chType);
    const adj::BuiltRecords built = adj::BuildRecords(false, *inputs, v.points, 1700000000u, fahrenheit);
    adj::ComposeHistory(records, false, built.present[0] ? &built.ch[0] : nullptr,
                        built.present[1] ? &built.ch[1] : nullptr, c.sent.totalGain[0], c.sent.totalGain[1]);
    return 0;
}
