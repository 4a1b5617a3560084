/*
 * Gives the library a time source, a logger and an output stream whose answers a test controls,
 * then turns the written bytes back into values to compare. A test usually takes a valid logger
 * from FakeLogger::Of, spoils one property and exports into a FakeOStream, whose MemoryStream
 * gathers the bytes or fails on request. Parse copies the result into a tree of Node objects, and
 * DecodeBase64 recovers sample bytes from text. The getters return pointers into the objects' own
 * strings and vectors, so an object must outlive the call and stay unchanged during it.
 */
#pragma once
// Test objects behind the library's interfaces, and a small reader of the
// written documents (libxml2's parser, not the writer under test).
#include "filelib/include/qxfl/QxFl.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qxfl_test {

struct FakeTime : IQxFlTime {
    int diff = -540, std = 0, dst = -60;
    std::u16string zone = u"Tokyo Standard Time";
    int GetTimeDiff() const override { return diff; }
    int GetStdBias() const override { return std; }
    int GetDstBias() const override { return dst; }
    const char16_t* GetTimeZone() const override { return zone.c_str(); }
};

// Serial whose model code is `code` (bits 17-23), with the low bits set apart.
inline uint32_t SerialOf(int code, uint32_t low = 0x1234, uint32_t top = 0) {
    // SerialOf(9) is 0x120000 | 0x1234 = 0x121234. The mask keeps `low` out of the model bits;
    // `top` is not masked, so it should use bits 24 and up, and a code above 127 would spill into
    // them.
    return top | (uint32_t(code) << 17) | (low & 0x1FFFF);
}

struct FakeLogger : IQxFlSorelUSB {
    uint32_t serial = SerialOf(9);
    std::string group = "Group A", unit = "Unit 1", ch1 = "Ch one", ch2 = "Ch two";
    // Points to text the logger does not own, so that text must outlive the logger's use.
    const char* groupP = nullptr;  // overrides when set
    int ch1UpOn = 1, ch1LoOn = 0, ch2UpOn = 0, ch2LoOn = 1;
    uint16_t ch1Up = 1300, ch1Lo = 900, ch2Up = 1800, ch2Lo = 1100;
    std::vector<uint8_t> table = std::vector<uint8_t>(64, 0);
    // A negative value means that the real size is reported, so this field can claim a wrong size
    // but not a negative one.
    int tableSizeOverride = -1;
    bool nullTable = false;
    std::vector<uint8_t> data1, data2;
    // -1000 means not set, which leaves small negative sizes such as -4 free to be claimed.
    int size1Override = -1000, size2Override = -1000;
    bool nullData1 = false, nullData2 = false;
    int64_t last = 1700000000;
    // Mutable because the const getters append to it; it holds their names in call order.
    mutable std::vector<std::string> calls;

    void log(const char* n) const { calls.push_back(n); }
    uint32_t GetSerial() const override { log("GetSerial"); return serial; }
    const char* GetGroupName() const override { log("GetGroupName"); return groupP ? groupP : group.c_str(); }
    const char* GetUnitName() const override { log("GetUnitName"); return unit.c_str(); }
    const char* GetCh1Name() const override { log("GetCh1Name"); return ch1.c_str(); }
    const char* GetCh2Name() const override { log("GetCh2Name"); return ch2.c_str(); }
    int GetCh1UpperLimitEnabled() const override { log("GetCh1UpperLimitEnabled"); return ch1UpOn; }
    int GetCh1LowerLimitEnabled() const override { log("GetCh1LowerLimitEnabled"); return ch1LoOn; }
    uint16_t GetCh1UpperLimit() const override { log("GetCh1UpperLimit"); return ch1Up; }
    uint16_t GetCh1LowerLimit() const override { log("GetCh1LowerLimit"); return ch1Lo; }
    int GetCh2UpperLimitEnabled() const override { log("GetCh2UpperLimitEnabled"); return ch2UpOn; }
    int GetCh2LowerLimitEnabled() const override { log("GetCh2LowerLimitEnabled"); return ch2LoOn; }
    uint16_t GetCh2UpperLimit() const override { log("GetCh2UpperLimit"); return ch2Up; }
    uint16_t GetCh2LowerLimit() const override { log("GetCh2LowerLimit"); return ch2Lo; }
    const uint8_t* GetRecTbl() const override { log("GetRecTbl"); return nullTable ? nullptr : table.data(); }
    int GetRecTblSize() const override {
        log("GetRecTblSize");
        return tableSizeOverride >= 0 ? tableSizeOverride : int(table.size());
    }
    const uint8_t* GetCh1Data() const override { log("GetCh1Data"); return nullData1 ? nullptr : data1.data(); }
    int GetCh1DataSize() const override { log("GetCh1DataSize"); return size1Override != -1000 ? size1Override : int(data1.size()); }
    const uint8_t* GetCh2Data() const override { log("GetCh2Data"); return nullData2 ? nullptr : data2.data(); }
    int GetCh2DataSize() const override { log("GetCh2DataSize"); return size2Override != -1000 ? size2Override : int(data2.size()); }
    int64_t GetLastDataUnixtime() const override { log("GetLastDataUnixtime"); return last; }

    // A logger of `code` with `readings` readings of distinct samples and a table
    // of the family's size with interval and channel types set.
    static FakeLogger Of(int code, int readings, uint16_t interval = 60) {
        FakeLogger f;
        f.serial = SerialOf(code);
        const bool omvik = (code >= 29 && code <= 31) || (code >= 85 && code <= 87);
        f.table.assign(omvik ? 128 : 64, 0);
        // 7 is odd, so i * 7 + 3 gives a different byte at each offset of a table this small, and
        // a read from a wrong offset shows. It must run before the lines below, which overwrite
        // the fields with a meaning.
        for (size_t i = 0; i < f.table.size(); ++i) f.table[i] = uint8_t(i * 7 + 3);
        f.table[0] = uint8_t(interval);
        f.table[1] = uint8_t(interval >> 8);
        f.table[omvik ? 30 : 32] = 13;
        f.table[omvik ? 31 : 33] = 208;
        // These tables carry the serial as well, and it has to agree with GetSerial(). For code 29
        // and the default low bits, bytes 60 to 63 are 34 12 3A 00.
        if (omvik) {
            f.table[60] = uint8_t(f.serial);
            f.table[61] = uint8_t(f.serial >> 8);
            f.table[62] = uint8_t(f.serial >> 16);
            f.table[63] = uint8_t(f.serial >> 24);
        }
        // Samples are little-endian u16, two bytes per reading and channel: reading 0 of channel 1
        // is 1000, stored as E8 03. The channels start and grow differently, so swapped channels
        // show.
        for (int i = 0; i < readings; ++i) {
            const uint16_t a = uint16_t(1000 + 3 * i), b = uint16_t(1500 + 5 * i);
            f.data1.push_back(uint8_t(a));
            f.data1.push_back(uint8_t(a >> 8));
            f.data2.push_back(uint8_t(b));
            f.data2.push_back(uint8_t(b >> 8));
        }
        return f;
    }
};

// Collects the document; can fail its writes once a marker has been seen in
// the bytes offered, and can fail its flush.
struct MemoryStream : QxFlByteStream {
    std::string bytes;
    std::string failOn;  // fail the failAt-th write whose bytes contain this text
    int failAt = 1;
    bool failFlush = false;
    bool failed = false;
    int flushes = 0;
    bool Write(const void* d, size_t n) override {
        const std::string chunk(static_cast<const char*>(d), n);
        // failAt counts down once per matching chunk, however often the chunk holds the marker,
        // and a marker split over two writes is not seen. Once set, `failed` refuses this chunk
        // and those after it, so `bytes` ends just before the failing write.
        if (!failOn.empty() && chunk.find(failOn) != std::string::npos && --failAt == 0) failed = true;
        if (failed) return false;
        bytes += chunk;
        return true;
    }
    bool Flush() override {
        ++flushes;
        return !failFlush;
    }
};

struct FakeOStream : QxOStream {
    MemoryStream mem;
    bool nullStream = false;
    std::u16string encoding = u"UTF-8", name = u"/data/logs/unit1.hvz", author = u"Velk for Windows_Ver.4.30";
    int nameCalls = 0;
    QxFlByteStream* GetStream() override { return nullStream ? nullptr : &mem; }
    const char16_t* GetEncoding() override { return encoding.c_str(); }
    const char16_t* GetName() override { ++nameCalls; return name.c_str(); }
    const char16_t* GetAuthor() override { return author.c_str(); }
};

// A parsed element: name, attributes in order, text, children.
struct Node {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string text;
    std::vector<Node> kids;

    std::vector<std::string> kidNames() const {
        std::vector<std::string> v;
        for (const Node& k : kids) v.push_back(k.name);
        return v;
    }
    // Returns the first match. A missing child gives a shared placeholder node, so chained lookups
    // stay valid and the test fails on the comparison instead of crashing.
    const Node& kid(const std::string& n) const {
        for (const Node& k : kids)
            if (k.name == n) return k;
        static const Node none{"<missing>", {}, {}, {}};
        return none;
    }
    std::vector<const Node*> all(const std::string& n) const {
        std::vector<const Node*> v;
        for (const Node& k : kids)
            if (k.name == n) v.push_back(&k);
        return v;
    }
    std::string attr(const std::string& n) const {
        for (const auto& a : attrs)
            if (a.first == n) return a.second;
        return "<none>";
    }
};

inline Node ToNode(xmlNodePtr e) {
    Node n;
    n.name = reinterpret_cast<const char*>(e->name);
    for (xmlAttrPtr a = e->properties; a; a = a->next) {
        // libxml2 allocates this string, so it is freed below after copying; it can be null for an
        // empty value.
        xmlChar* v = xmlNodeListGetString(e->doc, a->children, 1);
        n.attrs.emplace_back(reinterpret_cast<const char*>(a->name), v ? reinterpret_cast<char*>(v) : "");
        xmlFree(v);
    }
    for (xmlNodePtr c = e->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) n.kids.push_back(ToNode(c));
        else if (c->type == XML_TEXT_NODE && c->content) n.text += reinterpret_cast<const char*>(c->content);
    }
    if (!n.kids.empty()) n.text.clear();  // indentation between children
    return n;
}

// The root element of a document, or a node named "<unparsable>".
inline Node Parse(const std::string& doc) {
    xmlDocPtr d = xmlReadMemory(doc.data(), int(doc.size()), "t.hvz", nullptr, XML_PARSE_NONET);
    if (!d) return Node{"<unparsable>", {}, {}, {}};
    // The tree is copied out before xmlFreeDoc releases the nodes it came from.
    Node n = ToNode(xmlDocGetRootElement(d));
    xmlFreeDoc(d);
    return n;
}

// Base64 decoding written here, apart from the library's encoder; line ends are
// skipped, anything else outside the alphabet makes the result "bad".
inline bool DecodeBase64(const std::string& text, std::vector<uint8_t>& out) {
    static const std::string alpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.clear();
    uint32_t acc = 0;
    int bits = 0, pad = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n') continue;
        if (c == '=') { ++pad; continue; }
        if (pad) return false;
        const size_t v = alpha.find(c);
        if (v == std::string::npos) return false;
        // "AQI=" has the values 0, 16 and 8. After the second, 12 bits are held and 16 >> 4 gives
        // 01; after the third, 1032 >> 2 is 258, which the cast cuts to 02. The 2 bits left over
        // are dropped.
        acc = acc << 6 | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return pad <= 2;
}

// In document order, because a comparison with kidNames() also checks the order.
const std::vector<std::string> kChChildren = {
    "serial", "model", "name", "num", "time_diff", "std_bias", "dst_bias", "time_zone", "type",
    "unix_time", "data_id", "interval", "count", "data", "upper_limit", "lower_limit", "scale_expr",
    "record_prop"};

}  // namespace qxfl_test
