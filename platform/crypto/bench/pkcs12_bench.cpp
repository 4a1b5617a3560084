// How long opening a PKCS#12 file takes when the file asks for ten million
// key-derivation rounds of its MAC (refused before it runs), against an
// ordinary file of the openssl tool's defaults (2048 rounds each) opened with
// its password and with the empty password (which checks the MAC twice), and a
// file whose MAC asks for as many rounds as is allowed. Exits 2 when a refusal takes longer than 100 ms.
#include "platform/crypto/certificates.h"
#include "platform/crypto/testing/cert_fixtures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace qx::crypto;
using namespace qx::crypto::testing;

namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
    double medianMs;
    Pkcs12Status status;
};

Timing open(const std::vector<uint8_t>& file, const std::string& password, int runs) {
    std::vector<double> ms;
    Pkcs12Status status = Pkcs12Status::Ok;
    for (int i = 0; i < runs; ++i) {
        Pkcs12Contents out;
        const auto t0 = Clock::now();
        status = openPkcs12(file.data(), file.size(), password, out);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], status};
}

const char* name(Pkcs12Status s) {
    switch (s) {
    case Pkcs12Status::Ok: return "opened";
    case Pkcs12Status::NotPkcs12: return "not PKCS#12";
    case Pkcs12Status::WrongPassword: return "wrong password";
    case Pkcs12Status::Unreadable: return "unreadable";
    case Pkcs12Status::TooMuchWork: return "refused: too much work";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    OpenSslTool tool;
    MakeCertFixtures(tool);
    ClaimMacIterations(tool, "empty.p12", "slowmac-empty.p12", 10'000'000);
    ClaimMacIterations(tool, "modern.p12", "maxmac.p12", 2'147'483'647);
    // As much as a file may ask for: its MAC at the limit, nothing encrypted.
    tool.run({"pkcs12", "-export", "-inkey", "client.key", "-in", "client.pem", "-certpbe", "NONE", "-keypbe", "NONE",
              "-iter", std::to_string(Pkcs12WorkLimits{}.perDerivation), "-passout",
              std::string("pass:") + kFixturePassword, "-out", "limitmac.p12"});
    struct Row {
        const char* what;
        const char* file;
        std::string password;
        bool refusal;
    } rows[] = {
        {"ordinary file, its password", "modern.p12", kFixturePassword, false},
        {"ordinary file, empty password (wrong)", "modern.p12", "", false},
        {"MAC of the limit's rounds, its password", "limitmac.p12", kFixturePassword, false},
        {"MAC claims 10 000 000, its password", "slowmac.p12", kFixturePassword, true},
        {"MAC claims 10 000 000, empty password", "slowmac-empty.p12", "", true},
        {"MAC claims 2^31-1", "maxmac.p12", kFixturePassword, true},
    };
    bool miss = false;
    std::printf("%-42s %12s  %s\n", "file", "median ms", "result");
    for (const Row& r : rows) {
        const Timing t = open(tool.readFile(r.file), r.password, runs);
        std::printf("%-42s %12.2f  %s\n", r.what, t.medianMs, name(t.status));
        if (r.refusal && (t.status != Pkcs12Status::TooMuchWork || t.medianMs > 100)) {
            std::printf("MISS: %s was not refused within 100 ms\n", r.what);
            miss = true;
        }
    }
    return miss ? 2 : 0;
}
