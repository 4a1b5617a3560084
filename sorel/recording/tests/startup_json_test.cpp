/*
 * Pins down the startup JSON in three ways: its exact bytes, the values that survive parsing, and
 * the files it is written to. Job() supplies a complete input, which the tests use unchanged or
 * alter before MakeStartupJson and DumpStartupJson turn it into text. WriteStartupJson is tested
 * on the real runtime folder, so that test removes its two files at the end.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/process/process.h"
#include "sorel/recording/startup_json.h"
#include "test_support.h"

using namespace sorel::recording;
using namespace sorel::recording::testing;
using nlohmann::json;

namespace {

StartupJobInput Job() {
    StartupJobInput in;
    in.entry = MakeEntry(kVelkis, "N", 600);
    in.recordFile = "/data/a.hvz";
    in.createdTime = 1767279600;
    in.ch1Sensor = true;
    in.outputCh1 = 1;
    in.outputCh2 = 2;
    in.title = "T";
    in.timeDiff = 540;
    return in;
}

// Compares raw text because a parser would not notice changed member order, line ends or
// indentation. The output path is derived from recordFile: "/data/a.hvz" gives "/data/a.pdf".
TEST(StartupJson, MembersInOrderOnePerLine) {
    const std::string text = DumpStartupJson(MakeStartupJson(Job()));
    const std::string expected =
        "{\r\n"
        "\"reportType\": \"OmvikReport\",\r\n"
        "\"autoDelete\": true,\r\n"
        "\"oem\": \"Ostrel\",\r\n"
        "\"locale\": \"jpn\",\r\n"
        "\"timeDiff\": 540,\r\n"
        "\"daylightSaving\": {\r\n"
        "\"report\": false,\r\n"
        "\"record\": false\r\n"
        "},\r\n"
        "\"celsius\": true,\r\n"
        "\"createdTime\": 1767279600,\r\n"
        "\"recordFile\": \"/data/a.hvz\",\r\n"
        "\"output\": \"/data/a.pdf\",\r\n"
        "\"isVaccinationMode\": false,\r\n"
        "\"prms\": {\r\n"
        "\"recModeOnetime\": false,\r\n"
        "\"title\": \"T\",\r\n"
        "\"warningCh1Sensor\": true,\r\n"
        "\"warningCh2Sensor\": false,\r\n"
        "\"reportCh1Table\": true,\r\n"
        "\"reportCh1Chart\": true,\r\n"
        "\"reportCh2Table\": true,\r\n"
        "\"reportCh2Chart\": true\r\n"
        "}\r\n"
        "}\r\n";
    EXPECT_EQ(text, expected);
}

TEST(StartupJson, AwkwardTextsRoundTrip) {
    StartupJobInput in = Job();
    in.recordFile = QString::fromUtf8("/d/\\\\srv\\x \"q\"\t.hvz.hvz");
    in.title = QString::fromUtf8("題\"名\\\x01\r\n");
    // Type 14 on the first channel is enough to turn celsius off; Job() has 13 on both.
    in.entry.chType[0] = 14;
    in.entry.recordMode = 0x80;
    // With 2 channel 1 loses its table, while Job()'s 1 gives it both table and chart.
    in.outputCh1 = 2;
    in.outputCh2 = 0;
    in.daylightNow = true;
    const json j = json::parse(DumpStartupJson(MakeStartupJson(in)));
    EXPECT_EQ(j["recordFile"], in.recordFile.toStdString());
    EXPECT_EQ(j["output"], QString::fromUtf8("/d/\\\\srv\\x \"q\"\t.hvz.pdf").toStdString());
    EXPECT_EQ(j["prms"]["title"], in.title.toStdString());
    EXPECT_EQ(j["celsius"], false);
    EXPECT_EQ(j["daylightSaving"]["report"], true);
    EXPECT_EQ(j["daylightSaving"]["record"], true);
    EXPECT_EQ(j["prms"]["recModeOnetime"], true);
    EXPECT_EQ(j["prms"]["reportCh1Table"], false);
    EXPECT_EQ(j["prms"]["reportCh2Chart"], false);
    EXPECT_EQ(PdfOutputPath("/a/b"), "/a/b.pdf");
    // Only a lower-case ".hvz" is replaced, and only the last one; other names get ".pdf"
    // appended.
    EXPECT_EQ(PdfOutputPath("/a/b.HVZ"), "/a/b.HVZ.pdf");
}

TEST(StartupJson, OneOwnerOnlyFilePerJobInTheRuntimeFolder) {
    auto a = WriteStartupJson(Job());
    auto b = WriteStartupJson(Job());
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(QFileInfo(*a).absolutePath(), QString::fromStdString(qx::process::runtimeDir()));
    struct stat st {};
    ASSERT_EQ(::stat(a->toLocal8Bit().constData(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(json::parse(ReadAll(*a).toStdString())["recordFile"], "/data/a.hvz");
    QFile::remove(*a);
    QFile::remove(*b);
}

}  // namespace
