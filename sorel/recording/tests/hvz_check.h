#pragma once
// The file library's independent checker (filelib/tests/check_hvz.py) run on a
// file the download road wrote, against what the simulated logger holds.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/model/device_state.h"

namespace sorel::recording::testing {

inline std::string Hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += d[p[i] >> 4], s += d[p[i] & 15];
    return s;
}

// What one file should hold: the base, the group and two channels whose
// samples are the logger's readings, with the texts every channel shares.
struct ExpectedHvz {
    std::string serial;  // "%08X"
    std::string model;
    std::string name;
    std::string group;
    std::map<std::string, std::string> channelTexts;  // num is added per channel
    std::vector<qx::sim::Reading> readings;
    std::vector<uint8_t> recordProp;
};

inline nlohmann::json ExpectedJson(const QString& hvz, const ExpectedHvz& e) {
    using J = nlohmann::json;
    std::vector<uint8_t> c1, c2;
    for (auto [a, b] : e.readings) {
        c1.push_back(uint8_t(a)), c1.push_back(uint8_t(a >> 8));
        c2.push_back(uint8_t(b)), c2.push_back(uint8_t(b >> 8));
    }
    J exp;
    exp["encoding"] = "UTF-8";
    exp["file_attrs"] = J::array({J::array({"format", "recorded_data"}), J::array({"version", "1.23"}),
                                  J::array({"name", QFileInfo(hvz).fileName().toStdString()}),
                                  J::array({"author", "Velk for Windows_Ver.4.30"})});
    exp["base"] = {{"serial", e.serial}, {"model", e.model}, {"name", e.name}};
    exp["group"] = e.group;
    for (int ch = 0; ch < 2; ++ch) {
        J c;
        c["texts"] = J(e.channelTexts);
        c["texts"]["serial"] = e.serial;
        c["texts"]["num"] = std::to_string(ch + 1);
        c["tag"] = nullptr;
        c["samples"] = ch == 0 ? Hex(c1.data(), c1.size()) : Hex(c2.data(), c2.size());
        c["record_prop"] = Hex(e.recordProp.data(), e.recordProp.size());
        exp["channels"].push_back(c);
    }
    return exp;
}

// Writes the expectation beside the kept files and runs the checker on hvz.
inline void CheckWithChecker(const QString& hvz, const ExpectedHvz& e, const QString& expectedPath) {
    QFile f(expectedPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << expectedPath.toStdString();
    f.write(QByteArray::fromStdString(ExpectedJson(hvz, e).dump(1)));
    f.close();
    QProcess p;
    p.start("python3", {QStringLiteral(QXFL_CHECK_SCRIPT), hvz, expectedPath});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.readAllStandardOutput().trimmed().toStdString(), "ok") << hvz.toStdString();
}

}  // namespace sorel::recording::testing
