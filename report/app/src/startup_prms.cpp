/*
 * Reads a startup file and prepares the parameters a report is opened with. CreateStartupPrms
 * loads and checks the JSON, accepts a single report type, and passes the object to SetJson, which
 * keeps a copy and runs the initialisation. That step adds derived values to the prms object
 * inside the copy, so the getters and PrmsAnswer are meant to be used after it. Failures are
 * thrown as ReportException with a text meant for the user.
 */
#include "report/app/startup_prms.h"

#include "platform/json/json_read.h"
#include "platform/text/text.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

using json = nlohmann::json;

namespace {

// Widens byte by byte, which is right only for ASCII; texts that may hold more go through u16.
std::u16string ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

std::u16string u16(const std::string& utf8) { return qx::text::utf8ToUtf16(utf8); }

// "failed to load file.", the code in parentheses when given, a line feed and the path.
ReportException loadFailure(int code, const std::string& path) {
    std::u16string m = u"failed to load file.";
    // Code 0 means no code, and the parentheses are left out.
    if (code) m += u"(" + ascii(std::to_string(code)) + u")";
    return ReportException(m + u"\n" + u16(path));
}

// The parser's failure as the user sees it: the line of the failing character
// and the rest of that line from there, then the file on a line of its own.
// A hostile file may hold one line of megabytes: a message box shows a part.
constexpr size_t kMostNearBytes = 256;

ReportException syntaxError(const std::string& text, size_t at, const std::string& path) {
    // The parser may stop at the very end of the text, and the iterator arithmetic below must not
    // pass it.
    at = std::min(at, text.size());
    const size_t line = 1 + size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(at), '\n'));
    std::string rest;
    // Collects up to one byte more than the limit; that extra byte shows that the line goes on and
    // the text needs cutting. Control characters are left out.
    for (size_t i = at; i < text.size() && text[i] != '\n' && rest.size() <= kMostNearBytes; ++i)
        if (static_cast<unsigned char>(text[i]) >= ' ') rest += text[i];
    if (rest.size() > kMostNearBytes) rest = qx::text::cutAnsi(rest, kMostNearBytes) + "...";
    return ReportException(u"syntax error at line " + ascii(std::to_string(line)) + u" near: " +
                           qx::text::ansiToUtf16(rest) + u"\n" + u16(path));
}

std::u16string pathText(const std::u16string& p) { return p; }

// Only ASCII capitals are folded, so report.PDF passes. The size test keeps substr from starting
// before the text.
bool endsWithPdf(const std::u16string& p) {
    if (p.size() < 4) return false;
    std::u16string tail = p.substr(p.size() - 4);
    for (char16_t& c : tail)
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    return tail == u".pdf";
}

// The program's own keys, never passed to the pages.
bool isOwnKey(const std::string& k) {
    return k == "reportType" || k == "autoDelete" || k == "prms" || k == "recordFile" || k == "output";
}

}  // namespace

// Walks a dotted path one object at a time: "prms.fileName" finds prms, then fileName inside it. A
// missing part or a value on the way that is not an object gives null. The pointer leads into the
// given object and is good only while that object lives unchanged.
const json* FindJsonValue(const json& object, const std::string& keyPath) {
    const json* cur = &object;
    size_t start = 0;
    while (true) {
        if (!cur->is_object()) return nullptr;
        const size_t dot = keyPath.find('.', start);
        const std::string part = keyPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const auto it = cur->find(part);
        if (it == cur->end()) return nullptr;
        if (dot == std::string::npos) return &*it;
        cur = &*it;
        start = dot + 1;
    }
}

// Returns -1 when the value is missing and -2 when it is not a string, so callers can allow the
// one and refuse the other. In both cases out is left alone.
int GetJsonString(const json& object, const std::string& keyPath, std::u16string& out) {
    const json* v = FindJsonValue(object, keyPath);
    if (!v) return -1;
    if (!v->is_string()) return -2;
    out = u16(v->get<std::string>());
    return 0;
}

void StartupPrms::SetJson(const nlohmann::json& object) {
    // Given its own object, it skips the copy and only initialises again.
    if (&object != &json_) json_ = object;
    Initialize();
}

void StartupPrms::Initialize() {
    auto prms = json_.find("prms");
    if (prms == json_.end() || !prms->is_object()) throw ReportException(u"prms");
    (*prms)["author"] = app_.name + " Ver." + app_.version;
    // A top-level oem is left out here because PrmsAnswer copies it into the answer itself.
    if (!json_.contains("oem")) (*prms)["oem"] = "CORVANE";
    // Cleared first because a missing output leaves the variable untouched, and a path from an
    // earlier object would survive.
    filePath_.clear();
    if (GetJsonString(json_, "output", filePath_) == -2) throw ReportException(u"output");
    // Only a PDF is ever written: a stray job cannot overwrite another file.
    if (!filePath_.empty() && !endsWithPdf(filePath_)) throw ReportException(u"output");
    std::u16string name = u"output.pdf";
    // Without a slash find_last_of returns npos, and adding 1 wraps to 0, so the whole text is the
    // name. /tmp/a.pdf gives a.pdf.
    if (!filePath_.empty()) name = filePath_.substr(filePath_.find_last_of(u'/') + 1);
    (*prms)["fileName"] = qx::text::utf16ToUtf8(name);
}

std::u16string StartupPrms::GetReportType() const {
    std::u16string t;
    return GetJsonString(json_, "reportType", t) == 0 ? t : std::u16string();
}

std::u16string StartupPrms::GetOutputFileName() const {
    std::u16string n;
    return GetJsonString(json_, "prms.fileName", n) == 0 ? n : std::u16string();
}

std::string StartupPrms::PrmsAnswer() const {
    // Works on a copy, so json_ stays as it was. Other top-level keys are merged in afterwards and
    // replace entries of the same name from prms.
    nlohmann::json answer = json_.contains("prms") ? json_.at("prms") : json::object();
    for (const auto& [k, v] : json_.items())
        if (!isOwnKey(k)) answer[k] = v;
    return answer.dump();
}

void OmvikStartupPrms::Initialize() {
    // The common checks come first, so a bad prms or output is reported before the record is
    // touched.
    StartupPrms::Initialize();
    std::u16string record;
    stuff::verify(GetJsonString(json_, "recordFile", record) == 0, 200, 0);
    const std::string path = qx::text::utf16ToUtf8(record);
    struct stat st {};
    // Checked apart from loading so that a missing file gets its own message.
    if (::stat(path.c_str(), &st) != 0) throw ReportException(u"file not found.\n" + pathText(record));
    corvane::XmlElement root;
    const int status = corvane::XmlHelper::Load(path.c_str(), root);
    if (status != 0)
        throw ReportException(u"failed to load file.\n" + record + u"\n" + stuff::ErrorCodeText(2, status));
    try {
        hvz_ = corvane::file::hvz126::HvzFile::Read(root);
    } catch (const corvane::file::FileLibException& e) {
        // The reader's code is turned into a message with the record's path. hvz_ is assigned only
        // when the read succeeds.
        throw ReportException(u"failed to load file.\n" + record + u"\n" + stuff::ErrorCodeText(3, e.code()));
    }
}

std::u16string OmvikStartupPrms::page() const {
    std::string locale;
    if (const nlohmann::json* v = FindJsonValue(json_, "locale"); v && v->is_string()) locale = v->get<std::string>();
    for (char& c : locale)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    // Compared after folding capitals, so JPN matches too. A missing, non-string or other locale
    // gives the English page.
    return locale == "jpn" ? u"ja.html" : u"en.html";
}

std::u16string OmvikStartupPrms::GetMainPagePath() const { return u"OmvikReport/Main/" + page(); }
std::u16string OmvikStartupPrms::GetWorkPagePath() const { return u"OmvikReport/Work/" + page(); }

json LoadStartupFile(const std::string& path, bool& autoDelete) {
    // Set before anything can throw, so a file that cannot be read never asks for its own
    // deletion.
    autoDelete = false;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw loadFailure(10, path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The parser of the format knows no byte-order mark.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) throw syntaxError(text, 0, path);
    json value;
    size_t stop = 0;
    // One value; whatever follows it is ignored. Nesting deeper than any job
    // stops the reading like a syntax error.
    if (!qx::json::parseFirstValue(text, value, &stop)) throw syntaxError(text, stop, path);
    if (!value.is_object()) throw loadFailure(11, path);
    const json* ad = FindJsonValue(value, "autoDelete");
    // The key is required and must be a boolean; leaving it out is an error, not a false.
    if (!ad || !ad->is_boolean()) throw loadFailure(12, path);
    autoDelete = ad->get<bool>();
    return value;
}

std::shared_ptr<StartupPrms> CreateStartupPrms(const std::string& path, bool& autoDelete, const ReportAppInfo& app) {
    // From here autoDelete holds the file's own wish, even if a check below throws.
    json object = LoadStartupFile(path, autoDelete);
    std::u16string type;
    // Code 1 means the type is missing or not a string, code 2 that it is a string with another
    // value.
    if (GetJsonString(object, "reportType", type) != 0) throw loadFailure(1, path);
    if (type != u"OmvikReport") throw loadFailure(2, path);
    auto prms = std::make_shared<OmvikStartupPrms>(app);
    prms->SetJson(object);
    return prms;
}
