#pragma once
// The report job: the startup file that the main program writes, read once at
// start-up, checked, completed, and kept for the whole run with the recorded
// data it names. Read-only after creation, so any thread may read it.
#include "report/app/hvz_file.h"
#include "report/app/stuff.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

// What the completed parameters name as their author.
struct ReportAppInfo {
    std::string name;     // APP_NAME
    std::string version;  // APP_VERSION
};

// The value at a key path ("prms.fileName": member fileName of member prms);
// nullptr when a part is missing or a part before the last is no object.
const nlohmann::json* FindJsonValue(const nlohmann::json& object, const std::string& keyPath);
// 0 when found and a string (into `out`), -1 when absent, -2 when not a string.
int GetJsonString(const nlohmann::json& object, const std::string& keyPath, std::u16string& out);

class StartupPrms {
public:
    explicit StartupPrms(ReportAppInfo app) : app_(std::move(app)) {}
    virtual ~StartupPrms() = default;
    // Replaces the held object and completes it (Initialize).
    virtual void SetJson(const nlohmann::json& object);
    virtual void Initialize();
    virtual std::u16string GetReportType() const;
    virtual std::u16string GetMainPagePath() const { return u"index.html"; }
    virtual std::u16string GetWorkPagePath() const { return u"index.html"; }
    virtual std::u16string GetFilePath() const { return filePath_; }
    virtual std::u16string GetOutputFileName() const;

    const nlohmann::json& object() const { return json_; }
    // The parameters the pages get: prms, with every top-level member other
    // than the program's own keys laid over it; compact JSON.
    std::string PrmsAnswer() const;

protected:
    nlohmann::json json_ = nlohmann::json::object();
    std::u16string filePath_;
    ReportAppInfo app_;
};

class OmvikStartupPrms : public StartupPrms {
public:
    using StartupPrms::StartupPrms;
    void Initialize() override;
    std::u16string GetMainPagePath() const override;
    std::u16string GetWorkPagePath() const override;
    std::shared_ptr<corvane::file::hvz126::HvzFile> record() const { return hvz_; }

private:
    std::u16string page() const;
    std::shared_ptr<corvane::file::hvz126::HvzFile> hvz_;
};

// Reads the startup file; autoDelete is set as soon as it is known, so the
// caller can delete the file even when a later step fails. Throws ReportException.
nlohmann::json LoadStartupFile(const std::string& path, bool& autoDelete);
std::shared_ptr<StartupPrms> CreateStartupPrms(const std::string& path, bool& autoDelete, const ReportAppInfo& app);
