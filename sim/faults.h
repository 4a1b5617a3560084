#pragma once
// Faults the simulated logger can inject, chosen per command and optionally for
// the first N exchanges only ("fail the first try, answer the retry").
//
// Text form (velk-sim --fault, FaultPlan::parse):  [CMD[/SUB]:]KIND[=K][*N][@data]
//   CMD, SUB  command and sub-command (0x35 or 53); without them every command
//   KIND      silence      no reply at all
//             split=K      the reply leaves in two pieces, the first K bytes long
//             short=K      Scmd: a well-formed reply with only K data bytes (default 2);
//                          vendor: a packet of only K bytes (default 32)
//             long=K       Scmd: K extra data bytes, length and CRC to match
//                          (default 2048); vendor: a packet K bytes over 64 (default 16)
//             bad-crc      the reply's CRC is wrong (Scmd)
//             nak, busy, refused, recording
//                          the reply carries that status (0x15, 0x13, 0x0F, 0x09)
//             wrong-seq    the response echoes another sequence number (vendor)
//             wrong-cmd    the reply echoes another command byte
//             unplug=K     the first K bytes of the reply (default 0), then the logger
//                          is gone
//             slow=K       the reply comes K ms late (default 200); it delays, it
//                          does not replace another fault of the same exchange
//             undercount=K the count query (0x34) tells K readings fewer than the
//                          logger holds (default 3)
//             gain=K       the logger records K readings more right after it has
//                          answered the count query (0x34) (default 3): it keeps
//                          recording between the count and the download
//             overstate=K  the recorded-data header (USB-serial and Bluetooth LE
//                          0x40, vendor USB 0x41) announces K readings more than
//                          the logger then sends; without K, the most its count
//                          fields hold (2^32-1 readings; vendor USB 0xFFFF bytes
//                          and packets)
//                          These three act on those commands only; other
//                          exchanges pass them by.
//   *N        only the first N matching exchanges
//   @data     vendor: hit the data packet that follows the response instead
// Example: "0x35:silence*1" keeps quiet once, then answers the retry.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::sim {

enum class FaultKind {
    Silence, Split, Short, Long, BadCrc, Nak, Busy, Refused, Recording, WrongSeq, WrongCmd, Unplug, Slow,
    Undercount, Gain, Overstate,
};

struct Fault {
    FaultKind kind = FaultKind::Silence;
    int command = -1;   // -1: every command
    int sub = -1;       // Scmd sub-command; -1: any
    int param = -1;     // K; -1: the kind's default
    int times = 0;      // 0: every matching exchange
    bool dataPacket = false;
    int paramOr(int dflt) const { return param < 0 ? dflt : param; }
};

const char* faultName(FaultKind k);
// Parses the text form; nullopt with *error set when malformed.
std::optional<Fault> parseFault(std::string_view text, std::string* error = nullptr);
std::string toString(const Fault& f);
// The status byte a status fault puts into the reply; nullopt for other kinds.
std::optional<uint8_t> faultStatus(FaultKind k);
// False for a kind that means nothing to this command (the count and download
// faults); such exchanges do not take it.
bool faultAppliesTo(FaultKind k, uint8_t command);

inline constexpr uint8_t kCountCommand = 0x34;
inline constexpr uint8_t kSerialHeaderCommand = 0x40;  // USB-serial and Bluetooth LE
inline constexpr uint8_t kVendorDownloadCommand = 0x41;

class FaultPlan {
public:
    void add(const Fault& f);
    // Parses and adds; false (nothing added) when malformed.
    bool add(std::string_view text, std::string* error = nullptr);
    void clear();
    std::vector<Fault> faults() const;
    // The fault for this exchange (the first that matches), counted down;
    // nullopt: answer normally.
    std::optional<Fault> take(uint8_t command, uint8_t sub, bool dataPacket = false);
    // The delay of a "slow" fault for this exchange in ms (0 none), counted down.
    int takeDelay(uint8_t command, uint8_t sub, bool dataPacket = false);

private:
    mutable std::mutex m_;
    std::vector<Fault> faults_;
};

}  // namespace qx::sim
