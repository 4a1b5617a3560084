#include "sorel/core/certutil/cert_util.h"

#include <gtest/gtest.h>

#include <string>

#include "sorel/core/profile.h"

using namespace corvane::CertUtil;

namespace {

const std::string kJp = kDefaultJapanCloudHost;
const std::string kOv = kDefaultOverseasCloudHost;

}  // namespace

TEST(CertUtil, CloudEndpointsAreFoundAnywhereInTheAddress) {
    struct Case {
        std::string address;
        bool japan, overseas;
    } cases[] = {
        {kJp + "/velk/device/", true, false},
        {kJp + "/dev-sorel-1.php", true, false},
        {kOv + "/velk/device/", false, true},
        {kOv + "/dev-sorel-1.php", false, true},
        {"https://" + kJp + "/velk/device/upload?x=1", true, false},  // a substring match, by design
        {"evil." + kOv + "/dev-sorel-1.php", false, true},
        {kJp, false, false},                                          // the host alone
        {kJp + "/velk/devices", false, false},
        {kJp + "/DEV-SOREL-1.PHP", false, false},                     // case counts
        {"/velk/device/", false, false},
        {"", false, false},
        {"my.server.example/velk/device/", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(IsJapanCloudEndpoint(c.address), c.japan);
        EXPECT_EQ(IsOverseasCloudEndpoint(c.address), c.overseas);
        EXPECT_EQ(IsCloudEndpoint(c.address), c.japan || c.overseas);
    }
}

TEST(CertUtil, CloudHostsAreSettings) {
    ProfileWriteString("Settings", "CloudHostJapan", "cloud.tervo.example");
    EXPECT_EQ(JapanCloudHost(), "cloud.tervo.example");
    EXPECT_TRUE(IsJapanCloudEndpoint("cloud.tervo.example/velk/device/"));
    EXPECT_FALSE(IsJapanCloudEndpoint(kJp + "/velk/device/"));
    EXPECT_EQ(OverseasCloudHost(), kOv);
    // An empty setting does not turn the bare paths into endpoints.
    ProfileWriteString("Settings", "CloudHostJapan", "");
    EXPECT_EQ(JapanCloudHost(), kJp);
    EXPECT_FALSE(IsCloudEndpoint("/velk/device/"));
}

TEST(CertUtil, FileKindByTheExtensionInLowerCase) {
    struct Case {
        std::u16string path;
        int kind;
    } cases[] = {
        {u"/home/u/root.p12", 1}, {u"a.PFX", 2},          {u"C:\\certs\\ca.Pem", 3}, {u"ca.der", 4},
        {u"ca.crt", 0},           {u"ca.cer", 0},         {u"ca", 0},                {u"ca.", 0},
        {u"", 0},                 {u"/certs.pem/ca", 0},  {u"ca.pem.txt", 0},        {u"x.tar.der", 4},
        {u"証明書.pem", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(GetFileKind(c.path), c.kind) << "case " << (&c - cases);
}
