/*
 * Parses certificates made at run time and checks their validity times, the number of bytes
 * consumed, the empty result for bad input and the sharing of one certificate between holders.
 */
#include "platform/crypto/cert_context.h"

#include <gtest/gtest.h>

#include "platform/crypto/testing/test_certificate.h"

using namespace qx::crypto;
using qx::crypto::testing::MakeTestCertificateDer;

TEST(CertContext, ValidityTimesInEveryRangeX509Allows) {
    struct Case {
        const char* notBefore;
        const char* notAfter;
        // Seconds since 1970-01-01 UTC, signed and 64 bits wide: 2024-01-01 is 19723 days later,
        // and 19723 * 86400 = 1704067200.
        int64_t before, after;
    } cases[] = {
        {"20240101000000Z", "20340101000000Z", 1704067200, 2019686400},
        {"19691231235959Z", "99991231235959Z", -1, 253402300799},  // before 1970; the "no expiry" date
        {"19700101000000Z", "21060207062816Z", 0, 4294967296},     // one second past 32 bits
    };
    for (const Case& c : cases) {
        auto der = MakeTestCertificateDer({"T", c.notBefore, c.notAfter});
        size_t consumed = 0;
        CertContextPtr p = ParseCertificateDer(der.data(), der.size(), &consumed);
        ASSERT_TRUE(p) << c.notAfter;
        EXPECT_EQ(consumed, der.size());
        EXPECT_EQ(p->notBefore(), c.before);
        EXPECT_EQ(p->notAfter(), c.after);
        EXPECT_EQ(p->der(), der);
    }
}

TEST(CertContext, BytesThatAreNoCertificateGiveAnEmptyHolder) {
    // Well-formed DER, a SEQUENCE holding the integer 5, so it has to be refused for its content
    // and not for a broken length.
    const uint8_t junk[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    EXPECT_FALSE(ParseCertificateDer(junk, sizeof junk));
    EXPECT_FALSE(ParseCertificateDer(nullptr, 0));
    EXPECT_FALSE(MakeCertContextPtr(nullptr));
}

TEST(CertContext, TrailingBytesAreNotPartOfTheCertificate) {
    auto der = MakeTestCertificateDer();
    const size_t n = der.size();
    // One extra byte does not make parsing fail; consumed tells the caller where the certificate
    // ends.
    der.push_back(0);
    size_t consumed = 0;
    ASSERT_TRUE(ParseCertificateDer(der.data(), der.size(), &consumed));
    EXPECT_EQ(consumed, n);
}

TEST(CertContext, CopiesShareOneCertificateThatOutlivesTheParser) {
    CertContextPtr copy;
    {
        auto der = MakeTestCertificateDer();
        CertContextPtr p = ParseCertificateDer(der.data(), der.size());
        copy = p;
        EXPECT_EQ(copy.get(), p.get());
        EXPECT_EQ(p.use_count(), 2);
    }
    // The parsing holder and the DER vector are both gone here, so the copy is the sole owner and
    // must not depend on the input bytes.
    EXPECT_EQ(copy.use_count(), 1);
    EXPECT_EQ(copy->notAfter(), 2019686400);
}
