/*
 * Checks the cloud-address predicates and the certificate file-kind lookup against tables of
 * inputs. Expected hosts come from the resource library at run time, so the tables follow
 * whichever edition is under test. The settings test writes a host into the profile that
 * JapanCloudHost reads, and its last write empties that host again. The address table needs this,
 * since it expects the resource hosts to be in force.
 */
#include "sorel/core/certutil/cert_util.h"

#include <gtest/gtest.h>

#include <string>

#include "sorel/core/profile.h"
#include "sorel/core/resources.h"

using namespace corvane::CertUtil;

namespace {

// The edition's hosts, as the resource library beside the test holds them.
std::string Jp() { return LoadResString(kTextJapanCloudHost).toStdString(); }
std::string Ov() { return LoadResString(kTextOverseasCloudHost).toStdString(); }

}  // namespace

TEST(CertUtil, CloudEndpointsAreFoundAnywhereInTheAddress) {
    struct Case {
        std::string address;
        bool japan, overseas;
    } cases[] = {
        {Jp() + "/velk/device/", true, false},
        {Jp() + "/dev-sorel-1.php", true, false},
        {Ov() + "/velk/device/", false, true},
        {Ov() + "/dev-sorel-1.php", false, true},
        {"https://" + Jp() + "/velk/device/upload?x=1", true, false},  // a substring match, by design
        {"evil." + Ov() + "/dev-sorel-1.php", false, true},
        {Jp(), false, false},                                          // the host alone
        {Jp() + "/velk/devices", false, false},
        {Jp() + "/DEV-SOREL-1.PHP", false, false},                     // case counts
        {"/velk/device/", false, false},
        {"", false, false},
        {"my.server.example/velk/device/", false, false},
    };
    // One loop checks all three predicates, so each row also proves that an address for one host
    // is not taken for the other.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(IsJapanCloudEndpoint(c.address), c.japan);
        EXPECT_EQ(IsOverseasCloudEndpoint(c.address), c.overseas);
        // The combined predicate has no column of its own: it must be true exactly when one of the
        // two others is.
        EXPECT_EQ(IsCloudEndpoint(c.address), c.japan || c.overseas);
    }
}

TEST(CertUtil, CloudHostsAreSettings) {
    // The written host must count at the very next call, with no reload in between.
    ProfileWriteString("Settings", "CloudHostJapan", "cloud.tervo.example");
    EXPECT_EQ(JapanCloudHost(), "cloud.tervo.example");
    EXPECT_TRUE(IsJapanCloudEndpoint("cloud.tervo.example/velk/device/"));
    // A configured host replaces the resource host instead of being added to it.
    EXPECT_FALSE(IsJapanCloudEndpoint(Jp() + "/velk/device/"));
    EXPECT_EQ(OverseasCloudHost(), Ov());
    // An empty setting does not turn the bare paths into endpoints.
    ProfileWriteString("Settings", "CloudHostJapan", "");
    // An empty value counts as unset and brings the resource host back.
    EXPECT_EQ(JapanCloudHost(), Jp());
    EXPECT_FALSE(IsCloudEndpoint("/velk/device/"));
}

// Only what follows the last dot of the file name counts, so "x.tar.der" is 4 and "ca.pem.txt" is
// 0. A dot in a directory name is ignored.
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
    // The loop variable must stay a reference: subtracting the array start from its address gives
    // the row index, which a copy would not.
    for (const Case& c : cases) EXPECT_EQ(GetFileKind(c.path), c.kind) << "case " << (&c - cases);
}
