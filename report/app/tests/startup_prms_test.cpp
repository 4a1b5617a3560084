#include "report/app/js_notify.h"
#include "report/app/startup_prms.h"

#include "platform/json/json_read.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Name and version make up the author in every expected answer, "QxReport Ver.1.0.0", which also
// replaces the author "me" given in the job.
const ReportAppInfo kApp{"QxReport", "1.0.0"};

// For texts expected to be ASCII: any UTF-16 unit from 0x80 on becomes a question mark, so a
// character outside the basic plane gives two.
std::string u8(const std::u16string& s) {
    std::string o;
    for (char16_t c : s) o += c < 0x80 ? char(c) : '?';
    return o;
}

// Each two-character mark starting with % stands for a value that Channel fills in. The unix_time
// is 2 to the power 32, one more than 32 bits hold, so a cut to 32 bits would show as 0 in the
// record JSON.
const char kChannel[] =
    "<ch><serial>%S</serial><model>Omvik Velkan</model><name%T>Unit</name><num>%N</num>"
    "<time_diff>%D</time_diff><std_bias>0</std_bias><dst_bias>60</dst_bias><time_zone>Tokyo Standard Time</time_zone>"
    "<type>13</type><unix_time>4294967296</unix_time><data_id>7</data_id><interval>600</interval><count>2</count>"
    "<data>%B</data><upper_limit>%U</upper_limit><lower_limit>%L</lower_limit><scale_expr/><record_prop/></ch>";

// Fills the template, taking the given value for a mark or else its default. The default for %T
// holds the whole attribute with its leading blank, so an empty value leaves a plain name element
// without a tag. The map is taken by value because operator[] needs one that is not const.
std::string Channel(std::map<std::string, std::string> v) {
    std::string s = kChannel;
    const std::map<std::string, std::string> d = {{"%S", "00ABCDEF"}, {"%T", " tag=\"Room\""}, {"%N", "1"},
                                                  {"%D", "540"},      {"%B", "6AP1AwE="},      {"%U", "1300"},
                                                  {"%L", ""}};
    // The loop runs over the defaults, so a key in v that has no default is ignored. Every default
    // must have its mark in the template: find would otherwise return npos and replace would
    // throw.
    for (const auto& [k, def] : d) {
        const std::string val = v.count(k) ? v[k] : def;
        s.replace(s.find(k), 2, val);
    }
    return s;
}

// Gives each test its own folder with a readable record of two channels. Tests overwrite the
// record through writeRecord or directly, and job() keeps naming the same path.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this buffer, so it has to be an array that can be
        // changed and not a string literal.
        char tmpl[] = "/tmp/qx_startup_XXXXXX";
        dir_ = mkdtemp(tmpl);
        record_ = (dir_ / "r.hvz").string();
        // The second channel differs on purpose: no tag, no data, a lower limit of 0 and no upper
        // limit. It shows that 0 and absent are kept apart.
        writeRecord("<base><serial>00ABCDEF</serial><model>Omvik Velkan</model><name>温度</name></base>" +
                    Channel({}) + Channel({{"%N", "2"}, {"%T", ""}, {"%L", "0"}, {"%U", ""}, {"%B", ""}}));
    }
    void TearDown() override { fs::remove_all(dir_); }
    void writeRecord(const std::string& inner) {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before anything reads it.
        std::ofstream(record_, std::ios::binary) << "<file version=\"1.23\">" + inner + "</file>";
    }
    // Tests that expect the path in a message build it from the same default name, so the two must
    // agree.
    std::string write(const std::string& text, const std::string& name = "job.QxReportStartup") {
        const std::string p = (dir_ / name).string();
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // The extra text goes behind prms at the top level and must begin with a comma. A locale or
    // title given there wins over the one inside prms.
    std::string job(const std::string& extra = "") {
        return "{\"reportType\":\"OmvikReport\",\"autoDelete\":true,\"recordFile\":\"" + record_ +
               "\",\"prms\":{\"title\":\"T\",\"author\":\"me\",\"locale\":\"x\"}" + extra + "}";
    }
    // The message of the exception, or "" when none was thrown.
    std::string fails(const std::string& text, bool* autoDelete = nullptr) {
        // The flag is copied out only when a ReportException was caught. Any other exception type
        // leaves this function and fails the test.
        bool ad = false;
        try {
            CreateStartupPrms(write(text), ad, kApp);
        } catch (const ReportException& e) {
            if (autoDelete) *autoDelete = ad;
            return e.what();
        }
        return "";
    }
    fs::path dir_;
    std::string record_;
};

}  // namespace

// The cases follow the order of the checks, and the first failing one decides: {} lacks everything
// but reports 12 for autoDelete, not 1 for reportType. The report type is compared with its case.
// An output must be a text ending in .pdf, so both the number 5 and a path ending in .hvz are
// refused. A number too large for a double, 1e999, counts as a syntax error.
TEST_F(StartupTest, EveryReportException) {
    const std::string p = (dir_ / "job.QxReportStartup").string();
    const struct {
        std::string text, message;
    } cases[] = {
        {"[1]", "failed to load file.(11)\n" + p},
        {"{\"autoDelete\":1}", "failed to load file.(12)\n" + p},
        {"{}", "failed to load file.(12)\n" + p},
        {"{\"autoDelete\":false}", "failed to load file.(1)\n" + p},
        {"{\"autoDelete\":false,\"reportType\":3}", "failed to load file.(1)\n" + p},
        {"{\"autoDelete\":false,\"reportType\":\"omvikreport\"}", "failed to load file.(2)\n" + p},
        {"{\"autoDelete\":false,\"reportType\":\"OmvikReport\"}", "prms"},
        {"{\"autoDelete\":false,\"reportType\":\"OmvikReport\",\"prms\":[]}", "prms"},
        {job(",\"output\":5"), "output"},
        {job(",\"output\":\"/tmp/a.hvz\""), "output"},
        {job(",\"output\":\"" + record_ + "\""), "output"},
        {"{\"autoDelete\":false,\"reportType\":\"OmvikReport\",\"prms\":{}}", "Error : 200"},
        {"{\"autoDelete\":false,\"reportType\":\"OmvikReport\",\"prms\":{},\"recordFile\":1}", "Error : 200"},
        {"{\"autoDelete\":false,\"reportType\":\"OmvikReport\",\"prms\":{},\"recordFile\":\"/nonexistent/x.hvz\"}",
         "file not found.\n/nonexistent/x.hvz"},
        // Syntax errors name the file on a line of their own.
        {"{\"autoDelete\":false,\n \"reportType\": \"OmvikReport\" x, \"prms\":{}}\n",
         "syntax error at line 2 near: x, \"prms\":{}}\n" + p},
        // The rest of the line is read in the ANSI code page, as the parser's texts are.
        {"\xEF\xBB\xBF" + job(), "syntax error at line 1 near: \xEF\xBF\xBD\xEF\xBD\xBB\xEF\xBD\xBF" + job() + "\n" + p},
        {"", "syntax error at line 1 near: \n" + p},
        {"{\"autoDelete\":true,\"n\":1e999}", "syntax error at line 1 near: 9}\n" + p},
    };
    // The job text is printed on failure, because several rows expect the same message.
    for (const auto& c : cases) EXPECT_EQ(fails(c.text), c.message) << c.text;
    bool ad = true;
    try {
        bool x;
        // Called directly, since going through fails() would write the job file first. Code 10
        // stands for a file that could not be opened.
        LoadStartupFile((dir_ / "missing").string(), x);
        ADD_FAILURE();
    } catch (const ReportException& e) {
        EXPECT_EQ(std::string(e.what()), "failed to load file.(10)\n" + (dir_ / "missing").string());
    }
    // autoDelete is known before the later failures.
    EXPECT_EQ(fails("{\"autoDelete\":true,\"reportType\":\"x\"}", &ad), "failed to load file.(2)\n" + p);
    // The unknown report type is refused after autoDelete was read, so the caller still gets the
    // job's value along with the exception.
    EXPECT_TRUE(ad);
}

// Nesting is limited while the text is being parsed, so the error points at the bracket that goes
// too far and not at the end of the text. What is quoted after "near:" is cut at 256 characters
// and marked with three dots.
TEST_F(StartupTest, DeepNestingIsASyntaxErrorWhereItPassesTheLimit) {
    // 100 000 levels, 200 KB: the reproducer of a crash when the job was copied.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string p = (dir_ / "job.QxReportStartup").string();
    bool ad = false;
    const std::string m = fails("{\"autoDelete\":true,\n\"prms\":" + deep + ",\"x\":1}", &ad);
    // Line 2 from the bracket too many on; the rest of so long a line is cut.
    EXPECT_EQ(m, "syntax error at line 2 near: " + std::string(256, '[') + "...\n" + p);
    EXPECT_FALSE(ad);  // autoDelete is read from the whole value only
    // A job nested as deep as the limit, and text of any depth after the job, still read.
    std::string atLimit = "0";
    // The loop starts at 1 because the job object is a level itself. With a limit of 4 it would
    // wrap three objects around the 0, and the job around them makes four.
    for (size_t i = 1; i < qx::json::kMaxNesting; ++i) atLimit = "{\"a\":" + atLimit + "}";
    // Reading stops at the job's closing brace, so the 100 000 brackets on the next line are not
    // counted.
    EXPECT_EQ(fails(job(",\"deep\":" + atLimit) + "\n" + deep), "");
}

// The message names the record file and ends in a figure with a code in brackets. The figure is 2
// where the file fails as XML or is refused before parsing, and 3 where the XML is well formed but
// a value in it does not read.
TEST_F(StartupTest, RecordFilesThatDoNotRead) {
    std::ofstream(record_, std::ios::binary) << "<file version=\"1\"><ch>";
    EXPECT_EQ(fails(job()), "failed to load file.\n" + record_ + "\n2(4601)");
    // The base element is missing here as well, but a record without one reads in
    // RecordJsonGoldenTexts, so the channel number "x" is what fails.
    writeRecord(Channel({{"%N", "x"}}));
    EXPECT_EQ(fails(job()), "failed to load file.\n" + record_ + "\n3(3436)");
    // 200 000 attributes on the root (2.3 MB), and a file far larger than any
    // recording: refused with their codes before they are parsed.
    std::string attrs;
    for (int i = 0; i < 200000; ++i) attrs += " a" + std::to_string(i) + "=\"1\"";
    std::ofstream(record_, std::ios::binary) << "<file version=\"1.23\"" + attrs + ">" + Channel({}) + "</file>";
    EXPECT_EQ(fails(job()), "failed to load file.\n" + record_ + "\n2(4430)");
    // Growing the file keeps its first bytes, so the many attributes are still there. The code
    // changes from 4430 to 3060 all the same, which shows that the size is checked first. One byte
    // over the limit is enough.
    fs::resize_file(record_, corvane::XmlHelper::kMostFileBytes + 1);
    EXPECT_EQ(fails(job()), "failed to load file.\n" + record_ + "\n2(3060)");
}

// The page is chosen by locale: "jpn" in any case gives ja.html, everything else tried here gives
// en.html. The locale in the answer stays as the job wrote it. The members reportType, autoDelete,
// recordFile and output do not appear in the answer; the output's last path part does, as
// fileName.
TEST_F(StartupTest, CompletedParametersAndTheirAnswer) {
    bool ad = false;
    auto prms = CreateStartupPrms(write(job(",\"locale\":\"JPN\",\"oem\":null,\"zzz\":[1],\"output\":\"/o/b/a.PDF\"") +
                                        "trailing text is ignored"),
                                  ad, kApp);
    EXPECT_TRUE(ad);
    EXPECT_EQ(prms->GetReportType(), u"OmvikReport");
    EXPECT_EQ(prms->GetFilePath(), u"/o/b/a.PDF");
    // The ending is accepted in capitals and keeps its case in the file name.
    EXPECT_EQ(prms->GetOutputFileName(), u"a.PDF");
    EXPECT_EQ(prms->GetMainPagePath(), u"OmvikReport/Main/ja.html");
    EXPECT_EQ(prms->GetWorkPagePath(), u"OmvikReport/Work/ja.html");
    // prms first, then the other top-level members over it; oem null stays null.
    EXPECT_EQ(prms->PrmsAnswer(),
              "{\"author\":\"QxReport Ver.1.0.0\",\"fileName\":\"a.PDF\",\"locale\":\"JPN\",\"oem\":null,"
              "\"title\":\"T\",\"zzz\":[1]}");

    // An empty output is allowed: the path stays empty and the file name falls back to output.pdf.
    // The blank in "jpn " is not trimmed, so the English page is chosen. A missing oem gets the
    // default, unlike the null above.
    prms = CreateStartupPrms(write(job(",\"output\":\"\",\"locale\":\"jpn \"")), ad, kApp);
    EXPECT_EQ(prms->GetFilePath(), u"");
    EXPECT_EQ(prms->GetOutputFileName(), u"output.pdf");
    EXPECT_EQ(prms->GetMainPagePath(), u"OmvikReport/Main/en.html");
    EXPECT_EQ(prms->PrmsAnswer(),
              "{\"author\":\"QxReport Ver.1.0.0\",\"fileName\":\"output.pdf\",\"locale\":\"jpn \",\"oem\":\"CORVANE\","
              "\"title\":\"T\"}");
    // The two-letter code is not recognised as Japanese, although the page itself is named
    // ja.html.
    prms = CreateStartupPrms(write(job(",\"locale\":\"ja\"")), ad, kApp);
    EXPECT_EQ(prms->GetWorkPagePath(), u"OmvikReport/Work/en.html");
}

// A dot in the path steps into an object, so "a.b" finds "x" and not the member whose own name is
// "a.b". The result is 0 for a text, -2 for a value of another type and -1 when the path leads
// nowhere, including a step into a text. On failure the output keeps its previous value.
TEST(JsonPaths, FindAndGetString) {
    const json j = json::parse(R"({"a":{"b":"x","c":1},"a.b":"dot","s":"温"})");
    std::u16string out = u"keep";
    EXPECT_EQ(GetJsonString(j, "a.b", out), 0);
    EXPECT_EQ(out, u"x");
    EXPECT_EQ(GetJsonString(j, "a.c", out), -2);
    EXPECT_EQ(out, u"x");
    EXPECT_EQ(GetJsonString(j, "a.b.c", out), -1);
    EXPECT_EQ(GetJsonString(j, "s.x", out), -1);
    EXPECT_EQ(GetJsonString(j, "s", out), 0);
    EXPECT_EQ(out, u"温");
    EXPECT_EQ(FindJsonValue(j, "missing"), nullptr);
}

// ---- the record JSON and the request table ----

namespace {

// Keeps the latest answer and counts them, so a test can tell no answer from an empty one.
struct Answer : Omvik::NotifyCallback {
    std::u16string text;
    int calls = 0;
    void Success(const std::u16string& t) override {
        text = t;
        ++calls;
    }
};

// Records what the notifier asks of the windows. Setting view to false plays a window that is
// gone.
struct Windows : Omvik::ReportWindows {
    bool view = true;
    int prints = 0, sleeps = 0;
    std::string error;
    // Counts only while the view is there; the raised count is never 0, so the result is then
    // true.
    bool RequestPrint() override { return view && ++prints; }
    bool ShowPageError(const std::string& j) override {
        error = j;
        return view;
    }
    // Adds up the requested time without waiting, which keeps the test fast and the wait
    // checkable.
    void Sleep(int ms) override { sleeps += ms; }
};

}  // namespace

// Pins the exact text the page receives. Object members come out in alphabetical order, absent
// limits as null, and the time difference changes from minutes to seconds: 540 * 60 = 32400 and
// -300 * 60 = -18000.
TEST_F(StartupTest, RecordJsonGoldenTexts) {
    bool ad;
    auto prms = CreateStartupPrms(write(job()), ad, kApp);
    // Second channel: no tag, empty data, limit 0 present, upper absent; 5 data bytes give two samples.
    EXPECT_EQ(Omvik::RecordJson(prms.get()),
              "{\"channels\":[{\"blocks\":[{\"connect\":false,\"data\":[1000,1013],\"first\":4294967296,"
              "\"interval\":600,\"scaleExpr\":null,\"type\":13}],\"chName\":\"Room\",\"chNumber\":1,"
              "\"lowerLimit\":null,\"upperLimit\":1300},{\"blocks\":[{\"connect\":false,\"data\":[],\"first\":4294967296,"
              "\"interval\":600,\"scaleExpr\":null,\"type\":13}],\"chName\":\"\",\"chNumber\":2,\"lowerLimit\":0,"
              "\"upperLimit\":null}],\"loggerName\":\"温度\",\"model\":\"Omvik Velkan\",\"serial\":\"00ABCDEF\","
              "\"timeDiff\":32400}");

    // One channel and no base: the missing channel is null, the identity texts empty.
    writeRecord(Channel({{"%D", "-300"}, {"%S", "1"}}));
    // Created again to read the new record. Without a base the serial comes from the channel, and
    // "1" is padded to eight digits.
    prms = CreateStartupPrms(write(job()), ad, kApp);
    EXPECT_EQ(Omvik::RecordJson(prms.get()),
              "{\"channels\":[{\"blocks\":[{\"connect\":false,\"data\":[1000,1013],\"first\":4294967296,"
              "\"interval\":600,\"scaleExpr\":null,\"type\":13}],\"chName\":\"Room\",\"chNumber\":1,"
              "\"lowerLimit\":null,\"upperLimit\":1300},null],\"loggerName\":\"\",\"model\":\"\","
              "\"serial\":\"00000001\",\"timeDiff\":-18000}");
}

// Sends requests in the form the page uses, an array with the name first. The steps build on each
// other: one Answer and one Windows object serve the whole test, so counts and texts carry over
// from request to request.
TEST_F(StartupTest, NotifyRequestsAndTheirRefusals) {
    bool ad;
    std::shared_ptr<const StartupPrms> prms = CreateStartupPrms(write(job()), ad, kApp);
    Windows windows;
    // The lambda captures prms by reference and is asked again for later requests. That is why
    // assigning other parameters further down takes effect without a new notifier.
    Omvik::JsNotify notify([&] { return prms; }, &windows);
    auto answer = std::make_shared<Answer>();
    const struct {
        json arg;
        int code;
        std::string message;
    } refused[] = {
        {"getPrms", -1, "'arg' must have type array."},
        {json::array(), -2, "'arg[0]' type is invalid."},
        {json::array({1}), -3, "'arg[0]' type is invalid."},
        {json::array({"GetPrms"}), -4, "'GetPrms' value is invalid."},
        {json::array({"onError"}), -2, "'arg[1]' type is invalid."},
        {json::array({"onError", "x"}), -3, "'arg[1]' type is invalid."},
    };
    // The codes count the checks in order: no array -1, no first item -2, first item not a text
    // -3, unknown name -4. Names are compared with their case. For onError the argument checks
    // start at -2 again, for a missing and then a wrongly typed second item.
    for (const auto& r : refused) {
        try {
            notify.DoQuery(r.arg, answer);
            ADD_FAILURE() << r.arg.dump();
        } catch (const Omvik::NotifyArgumentError& e) {
            EXPECT_EQ(e.code(), r.code) << r.arg.dump();
            EXPECT_EQ(std::string(e.what()), r.message) << r.arg.dump();
        }
    }
    // A refusal is an exception alone; the callback must not have been called as well.
    EXPECT_EQ(answer->calls, 0);

    // Further items after the name are ignored for a request that takes no argument.
    notify.DoQuery(json::array({"getPrms", "ignored"}), answer);
    EXPECT_EQ(u8(answer->text), "{\"author\":\"QxReport Ver.1.0.0\",\"fileName\":\"output.pdf\",\"locale\":\"x\","
                                "\"oem\":\"CORVANE\",\"title\":\"T\"}");
    notify.DoQuery(json::array({"getRecord"}), answer);
    EXPECT_EQ(answer->text.substr(0, 13), u"{\"channels\":[");
    notify.DoQuery(json::array({"onReadyPrinting"}), answer);
    notify.DoQuery(json::array({"onReadyPrinting"}), answer);
    EXPECT_EQ(answer->text, u"true");
    // Each request prints; the second is not held back because of the first.
    EXPECT_EQ(windows.prints, 2);
    // The object reaches the window as compact JSON with é unescaped. The wait of 100 ms is asked
    // for once per error shown here.
    notify.DoQuery(json::parse(R"(["onError",{"msg":"é","n":[1]}])"), answer);
    EXPECT_EQ(windows.error, "{\"msg\":\"é\",\"n\":[1]}");
    EXPECT_EQ(windows.sleeps, 100);
    EXPECT_EQ(answer->text, u"true");
    // Without a view both requests are still answered, with "false". The error text is passed on
    // before that is known, so it changes to "{}".
    windows.view = false;
    notify.DoQuery(json::array({"onError", json::object()}), answer);
    EXPECT_EQ(windows.error, "{}");
    EXPECT_EQ(answer->text, u"false");
    notify.DoQuery(json::array({"onReadyPrinting"}), answer);
    EXPECT_EQ(answer->text, u"false");

    // Parameters of another kind, or none.
    prms = std::make_shared<StartupPrms>(kApp);
    // The parameters are now the plain base class, without the report's own data, and both data
    // requests refuse them. The fourth letter, P or R, picks the class name expected in the
    // message.
    for (const char* name : {"getPrms", "getRecord"}) {
        try {
            notify.DoQuery(json::array({name}), answer);
            ADD_FAILURE() << name;
        } catch (const Omvik::NotifyArgumentError& e) {
            EXPECT_EQ(e.code(), -1);
            EXPECT_EQ(std::string(e.what()), std::string("Omvik::") + (name[3] == 'P' ? "GetPrms" : "GetRecord") +
                                                 "::notify #1");
        }
    }
}

// Each round makes a new notifier, so the six threads race for its first use again; twenty rounds
// give a rare interleaving more chances. The windows are declared before the notifier and so
// outlive it.
TEST_F(StartupTest, TheFirstRequestsOnSeveralWorkersSeeAFullTable) {
    bool ad;
    std::shared_ptr<const StartupPrms> prms = CreateStartupPrms(write(job()), ad, kApp);
    for (int round = 0; round < 20; ++round) {
        Windows windows;
        Omvik::JsNotify notify([&] { return prms; }, &windows);
        std::vector<std::thread> workers;
        std::atomic<int> answered{0};
        for (int i = 0; i < 6; ++i)
            workers.emplace_back([&, i] {
                // Every worker has its own Answer, as its members are not protected against use
                // from several threads. The shared counter is atomic for the same reason.
                auto a = std::make_shared<Answer>();
                notify.DoQuery(json::array({i % 2 ? "getPrms" : "getRecord"}), a);
                if (a->calls == 1) ++answered;
            });
        // All workers must be joined before the count is read, and before the objects they hold by
        // reference go out of scope.
        for (auto& w : workers) w.join();
        EXPECT_EQ(answered, 6);
    }
}

// A job in the main program's exact layout: CR LF lines, " : " after three keys,
// a blank before the title's comma.
TEST_F(StartupTest, TheMainProgramsLayoutReads) {
    // Cuts the four characters of ".hvz" and puts ".pdf" in their place, so r.hvz becomes r.pdf in
    // the same folder.
    const std::string pdf = record_.substr(0, record_.size() - 4) + ".pdf";
    const std::string text = "{\r\n"
                             "\"reportType\": \"OmvikReport\",\r\n"
                             "\"autoDelete\": true,\r\n"
                             "\"oem\": \"Ostrel\",\r\n"
                             "\"locale\": \"jpn\",\r\n"
                             "\"timeDiff\": 540,\r\n"
                             "\"daylightSaving\" : {\r\n"
                             "\"report\": false,\r\n"
                             "\"record\": false\r\n"
                             "},\r\n"
                             "\"celsius\": true,\r\n"
                             "\"createdTime\": 1700000000,\r\n"
                             "\"recordFile\": \"" + record_ + "\",\r\n"
                             "\"output\" : \"" + pdf + "\",\r\n"
                             "\"isVaccinationMode\": false,\r\n"
                             "\"prms\" : {\r\n"
                             "\"recModeOnetime\": false,\r\n"
                             "\"title\": \"温度 \\\"A\\\"\" ,\r\n"
                             "\"warningCh1Sensor\": false,\r\n"
                             "\"warningCh2Sensor\": true,\r\n"
                             "\"reportCh1Table\": true,\r\n"
                             "\"reportCh1Chart\": true,\r\n"
                             "\"reportCh2Table\": false,\r\n"
                             "\"reportCh2Chart\": false\r\n"
                             "}\r\n"
                             "}\r\n";
    bool ad = false;
    // The file is named startup.json here, which shows that the job is not recognised by its file
    // ending.
    auto prms = CreateStartupPrms(write(text, "startup.json"), ad, kApp);
    EXPECT_TRUE(ad);
    EXPECT_EQ(u8(prms->GetFilePath()), pdf);
    EXPECT_EQ(prms->GetOutputFileName(), u"r.pdf");
    EXPECT_EQ(prms->GetMainPagePath(), u"OmvikReport/Main/ja.html");
    // The job's order is lost: members are sorted by name at both levels, so record comes before
    // report inside daylightSaving. Members of prms and of the top level end up side by side. The
    // job names no author, yet one is added, and the quotes in the title are escaped again.
    EXPECT_EQ(prms->PrmsAnswer(),
              "{\"author\":\"QxReport Ver.1.0.0\",\"celsius\":true,\"createdTime\":1700000000,"
              "\"daylightSaving\":{\"record\":false,\"report\":false},\"fileName\":\"r.pdf\","
              "\"isVaccinationMode\":false,\"locale\":\"jpn\",\"oem\":\"Ostrel\",\"recModeOnetime\":false,"
              "\"reportCh1Chart\":true,\"reportCh1Table\":true,\"reportCh2Chart\":false,\"reportCh2Table\":false,"
              "\"timeDiff\":540,\"title\":\"温度 \\\"A\\\"\",\"warningCh1Sensor\":false,\"warningCh2Sensor\":true}");
}
