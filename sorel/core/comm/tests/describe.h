/*
 * Turns a settings record into text that tests compare as plain strings. The overload is chosen by
 * record type, and expected and actual records pass through the same one, so two records count as
 * equal when their lines match. ANSI and UTF-16 names become UTF-8 on the way to keep Japanese
 * text readable in a failure. A changed label affects both sides alike, except where a test holds
 * the line as a literal, as the connection test rows do.
 */
#pragma once
// The records as one line of text each, field by field, so a test compares a
// whole record and a failure shows which field differs.
#include <sstream>
#include <string>

#include "platform/text/text.h"
#include "sorel/core/comm/comm_records.h"

namespace sorel::testing {

inline std::string ansiToUtf8Text(const std::string& s) { return qx::text::ansiToUtf8(s); }

// The small integer fields are cast to int because a stream prints a uint8_t as a character, and a
// 0 would put a null byte in the line.
inline std::string describe(const NetworkSettings& n) {
    std::ostringstream o;
    o << "ip{en=" << int(n.ip.enabled) << " dhcp=" << int(n.ip.dhcp) << " " << FormatIpAddress(n.ip.ipAddress) << " "
      << FormatIpAddress(n.ip.subnetMask) << " " << FormatIpAddress(n.ip.gateway) << " " << FormatIpAddress(n.ip.dns1)
      << " " << FormatIpAddress(n.ip.dns2) << "} wlan{res=" << n.wlan.reserved << " ssid=" << ansiToUtf8Text(n.wlan.ssid)
      << " sec=" << n.wlan.security << " eap=" << n.wlan.eapMethod << " user=" << ansiToUtf8Text(n.wlan.userName)
      << " pw=" << ansiToUtf8Text(n.wlan.password) << "} proxy{use=" << int(n.proxy.useProxy)
      << " " << n.proxy.address << ":" << n.proxy.port << "} flag=" << int(n.flag);
    return o.str();
}

inline std::string describe(const UploadSettings& u) {
    std::ostringstream o;
    const auto& d = u.destination;
    const auto& p = u.pauseTime;
    o << "dest{" << d.host << ":" << d.port << " https=" << int(d.https) << " cloud=" << int(d.isCloud)
      << "} interval{en=" << int(u.interval.enabled) << " s=" << u.interval.seconds << "} pause{" << int(p.enabled)
      << " " << p.startMinute << "-" << p.endMinute << ", " << int(p.enabled2) << " " << p.startMinute2 << "-"
      << p.endMinute2 << "} time{" << u.timeInfo.timeDiffMinutes << " dst=" << int(u.timeInfo.daylightSaving) << " "
      << u.timeInfo.dstBiasMinutes << "} extra{" << u.extraText;
    // Every extra byte is printed, zeros included, so a single changed byte shows by its position.
    for (uint8_t b : u.extraBytes) o << " " << int(b);
    o << "}";
    return o.str();
}

// The data appears as its size and the context as present or not, so two certificates of equal
// length look the same here.
inline std::string describe(const CertificateInfo& c) {
    std::ostringstream o;
    o << "cert{src=" << ansiToUtf8Text(c.sourcePath) << " data=" << c.data.size() << " value=" << c.value
      << " ctx=" << (c.context ? 1 : 0) << " key=" << int(c.isPrivateKey) << " inst=" << int(c.installed)
      << " file=" << ansiToUtf8Text(c.fileName) << " nb=" << c.notBefore << " na=" << c.notAfter
      << " subject=" << qx::text::utf16ToUtf8(c.subject) << (c.subjectTruncated ? "(cut)" : "")
      << " issuer=" << qx::text::utf16ToUtf8(c.issuer) << (c.issuerTruncated ? "(cut)" : "") << "}";
    return o.str();
}

inline std::string describe(const ApTestResult& a) {
    std::ostringstream o;
    o << "ap{testing=" << int(a.stillTesting) << " index=" << a.replyIndex << " value=" << a.replyValue
      << " status=" << int(a.replyStatus) << " detail=" << int(a.replyDetail) << "}";
    return o.str();
}

}  // namespace sorel::testing
