// The registered-logger store over the real cipher: what reaches the file,
// when it is written, and how a bad or foreign file is met.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "outside/crypt/QxCryptFunc.h"
#include "platform/bytes/bytes.h"
#include "platform/text/text.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/ble/ble_register.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"

namespace {

using qx::ui::ScriptedHost;
using Record = BleRegister::Record;

// Masking with 0777 drops the file-type bits, so the result compares directly with 0700 or 0600. A
// failed stat is recorded as a test failure and the function still returns.
unsigned modeOf(const QString& path) {
    struct stat st{};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 0777;
}

// A file that cannot be opened reads as empty, just like an empty one. The caller therefore checks
// the file's mode first, which reports a missing file.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lays out the 48-byte record by offset: serial at 0, name at 4, passcode at 36, remember at 40,
// state at 41, reserved bytes from 42 to 47. Numbers are little-endian, so serial 0x3A000001 is
// stored as 01 00 00 3A. The name must fit the 32 bytes before offset 36, because its own length
// alone decides how much is copied.
Record record(uint32_t serial, const char* name, uint32_t passcode, uint8_t remember, uint8_t state,
              uint8_t reservedFill = 0) {
    Record r{};
    qx::bytes::putLe32(r.data(), serial);
    // Copies no terminator; the zeroed record supplies it for names of up to 31 bytes.
    std::memcpy(r.data() + 4, name, std::strlen(name));
    qx::bytes::putLe32(r.data() + 36, passcode);
    r[40] = remember;
    r[41] = state;
    for (int i = 42; i < 48; ++i) r[i] = reservedFill;
    return r;
}

BleInfo scan(uint32_t serial, const char* name, int rssi, std::vector<uint8_t> advert = {}) {
    return BleInfo(serial, "model", name, rssi, std::move(advert), 1700000000);
}

// A payload with the passcode-required bit in byte 8 as the logger sends it.
std::vector<uint8_t> advertWithPasscode(bool required) {
    // Two payloads from here differ in bit 4 of byte 8 and nowhere else, so a change of state in
    // the store can come from that bit alone.
    std::vector<uint8_t> a(20, 0);
    a[8] = required ? 0x10 : 0x00;
    return a;
}

// The cipher lambdas capture the fixture and read encodeResult and plantedImage when they are
// called, not when the store is built. A test can therefore change either after make() and affect
// stores that already exist. Such stores must not outlive the fixture.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A store has to be opened to learn its path. Removing the file there means that the first
        // make() of a test body starts from an empty list.
        QFile::remove(fileOf(make()));
    }
    // A store over the library's cipher that counts the calls.
    std::unique_ptr<BleRegister> make() {
        // A non-zero encodeResult takes the place of the library call: nothing is enciphered and
        // the store receives that code as the outcome.
        BleCipher c{[this](const char* s, const char* t, const char* a, const char* b) {
                        ++encodes;
                        return encodeResult ? encodeResult : QxCryptFunc_EnCode(s, t, a, b);
                    },
                    [this](const char* s, const char* t, const char* a, const char* b) {
                        ++decodes;
                        // A planted image is written straight to the target path and reported as
                        // success, so Load parses bytes of the test's choosing that were never
                        // enciphered. This tests the parsing rules apart from the cipher.
                        if (plantedImage) {
                            QFile f(QString::fromLocal8Bit(t));
                            f.open(QIODevice::WriteOnly);
                            f.write(*plantedImage);
                            return 0;
                        }
                        return QxCryptFunc_DeCode(s, t, a, b);
                    }};
        // The cipher goes in at construction because Open() already reads an existing file through
        // it.
        auto r = std::make_unique<BleRegister>(c);
        r->Open();
        return r;
    }
    static QString fileOf(const std::unique_ptr<BleRegister>& r) { return r->FilePath(); }

    // Declared before the scope that refers to it: members are destroyed in reverse order, so the
    // scope ends while the host still exists.
    ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
    int encodes = 0, decodes = 0, encodeResult = 0;
    std::optional<QByteArray> plantedImage;
};

TEST_F(StoreTest, LivesPrivatelyBesideTheProfileAndKeepsItsPlainImageNowhere) {
    auto store = make();
    const QString folder = QFileInfo(ProfileFilePath()).absolutePath() + "/" + ProfileProduct();
    EXPECT_EQ(store->FilePath(), folder + "/BleRegiFile.dat");
    EXPECT_TRUE(store->TempPath().endsWith("/BleRegiFile_Tmp.dat"));
    EXPECT_TRUE(store->TempPath().startsWith(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"))));
    EXPECT_EQ(modeOf(folder), 0700u);

    // Adding a record saves before the call returns, so the file, its mode and the absence of the
    // plain image can be checked at once.
    store->AddOrUpdate(record(0x3A000001, "LAB 1", 0x123456, 1, 1));
    EXPECT_EQ(encodes, 1);
    EXPECT_EQ(modeOf(store->FilePath()), 0600u);
    EXPECT_FALSE(QFile::exists(store->TempPath()));
    const QByteArray sealed = readFile(store->FilePath());
    EXPECT_FALSE(sealed.contains("LAB 1"));
    EXPECT_FALSE(sealed.contains(QByteArray("\x56\x34\x12", 3)));  // the passcode, little-endian

    // A second store shares no memory with the first, so whatever it lists came from the file.
    auto again = make();
    EXPECT_EQ(decodes, 1);
    EXPECT_FALSE(QFile::exists(again->TempPath()));
    ASSERT_EQ(again->Devices().size(), 1u);
    EXPECT_EQ(again->Devices()[0]->passcode, 0x123456u);
}

TEST_F(StoreTest, SaveThenLoadKeepsOrderAndAllFortyEightBytes) {
    auto store = make();
    // The serials run 3, 1, 2, so a store that sorted them would fail. The fills 0xA5 and 0x5A
    // show that the reserved bytes survive as well.
    const std::vector<Record> records = {record(0x3A000003, "third", 0, 0, 2, 0xA5),
                                         record(0x3A000001, "first", 0x654321, 1, 1, 0x5A),
                                         record(0x3A000002, "\x83\x65\x83\x58\x83\x67", 0, 0, 0)};
    for (const Record& r : records) store->AddOrUpdate(r);
    // The name and the passcode state (2, none required) match the record already held, so the 48
    // bytes do not change and the count stays at three.
    store->UpdateFromScan(scan(0x3A000003, "third", -55, advertWithPasscode(false)));  // memory only
    EXPECT_EQ(encodes, 3);

    auto loaded = make();
    ASSERT_EQ(loaded->Devices().size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const auto& d = *loaded->Devices()[i];
        // Compares the whole record, reserved bytes included. Signal, payload and time are not
        // part of it, so the -55 from the scan is back to 0 after loading.
        EXPECT_EQ(d.ToRecord(), records[i]) << i;
        EXPECT_EQ(d.Rssi(), 0);
        EXPECT_FALSE(d.HasAdvertData());
        EXPECT_EQ(d.LastSeen(), 0);
    }
    EXPECT_EQ(loaded->Find(0x3A000001)->NameText(), "first");
    // An unknown serial gives null, so a result may be dereferenced only where the serial is known
    // to be present.
    EXPECT_EQ(loaded->Find(0x3A000009), nullptr);
}

TEST_F(StoreTest, WritesOnlyWhatChangesTheFile) {
    auto store = make();
    store->AddOrUpdate(record(0x3A000001, "LAB 1", 0, 0, 2));
    EXPECT_EQ(encodes, 1);
    store->AddOrUpdate(record(0x3A000001, "LAB 1", 0, 0, 2));
    EXPECT_EQ(encodes, 1) << "an equal record writes nothing";

    store->UpdateFromScan(scan(0x3A000001, "LAB 1", -40, advertWithPasscode(false)));
    store->UpdateFromScan(scan(0x3A000001, "LAB 1", -70, advertWithPasscode(false)));
    EXPECT_EQ(encodes, 1) << "signal, payload and time alone stay in memory";
    EXPECT_EQ(store->Find(0x3A000001)->Rssi(), -70);

    // Compared with the scan before, only the passcode bit turns on. That changes the state kept
    // in the record, hence the write.
    store->UpdateFromScan(scan(0x3A000001, "LAB 1", -70, advertWithPasscode(true)));
    EXPECT_EQ(encodes, 2);
    EXPECT_TRUE(store->Find(0x3A000001)->IsPasscodeRequired());

    store->UpdateFromScan(scan(0x3A000002, "", BleInfo::kNoRssi));  // new: always saved
    EXPECT_EQ(encodes, 3);
    EXPECT_EQ(store->Find(0x3A000002)->passcodeState, 2);
    EXPECT_EQ(store->Devices().back()->serial, 0x3A000002u);

    // Remove saves whether or not a serial matched; the failed-save test relies on this to force a
    // write with an empty list.
    store->Remove({0x3A0000FF});
    EXPECT_EQ(encodes, 4) << "removing unknown serials rewrites the file";
    store->AddOrUpdate(record(0x3A000003, "c", 0, 0, 2));
    store->Remove({0x3A000001, 0x3A000003});
    ASSERT_EQ(store->Devices().size(), 1u);
    EXPECT_EQ(store->Devices()[0]->serial, 0x3A000002u);
    // Rereads the file to show that the removal reached it and not just the list in memory.
    EXPECT_EQ(make()->Devices().size(), 1u);
}

TEST_F(StoreTest, NamesKeepAtMostThirtyOneBytesOnACharacterBoundary) {
    BleRegister::BleDevice d;
    // One character too many for the 32-byte field: the last byte is kept for the terminator,
    // leaving 31.
    d.SetName(std::string(32, 'N'));
    EXPECT_EQ(d.NameText(), std::string(31, 'N'));
    EXPECT_EQ(d.name[31], '\0');
    d.SetName(std::string(40, 'M'));
    EXPECT_EQ(d.NameText().size(), 31u);
    // 30 bytes, then a double-byte character that would end past byte 31.
    const std::string ja = qx::text::utf8ToAnsi("あ");
    // The sums below hold only if the ANSI code page encodes this character in two bytes.
    ASSERT_EQ(ja.size(), 2u);
    // 30 + 2 = 32 bytes. A plain cut at 31 would keep half of the character, so the whole
    // character goes and 30 bytes remain.
    d.SetName(std::string(30, 'x') + ja);
    EXPECT_EQ(d.NameText(), std::string(30, 'x'));
    d.SetName("short");
    EXPECT_EQ(d.NameText(), "short");
    // "short" fills bytes 0 to 4 and its terminator byte 5. Byte 6 held an x from the name before,
    // so a zero there shows clearing beyond the terminator.
    EXPECT_EQ(d.name[6], '\0') << "the rest of the field is cleared";
}

TEST_F(StoreTest, PlainImagesOfEveryShape) {
    // Builds a 16-byte header, with the magic at 0 and the count at 2, followed by 48 bytes per
    // record. The count is what the header claims and records is what is present, so the two can
    // disagree. Serials run upwards from 0x3A000100.
    auto image = [](uint16_t magic, uint16_t count, int records, size_t extra = 0) {
        QByteArray b(16 + 48 * records + int(extra), '\0');
        auto* p = reinterpret_cast<uint8_t*>(b.data());
        qx::bytes::putLe16(p, magic);
        qx::bytes::putLe16(p + 2, count);
        for (int i = 0; i < records; ++i) qx::bytes::putLe32(p + 16 + 48 * i, 0x3A000100u + uint32_t(i));
        return b;
    };
    struct Row {
        const char* what;
        QByteArray plain;
        int result;
        size_t devices;  // after the load; 1 = the list as it was
    };
    // In the third row the image has 16 + 2 * 48 + 47 = 159 bytes while its header claims five
    // records. Only two whole records fit, so two are loaded and the 47 bytes left over are
    // ignored.
    const std::vector<Row> rows = {
        {"16 bytes with count 0", image(9223, 0, 0), 0, 0},
        {"two records", image(9223, 2, 2), 0, 2},
        {"a count beyond the records present", image(9223, 5, 2, 47), 0, 2},
        {"shorter than the header", image(9223, 0, 0).left(15), -2, 1},
        {"wrong magic", image(9224, 1, 1), -3, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Must come before make(), which would otherwise load the previous row's image instead of
        // the real file.
        plantedImage.reset();
        auto store = make();
        store->AddOrUpdate(record(0x3A000001, "kept", 0, 0, 2));
        plantedImage = row.plain;
        // The store already holds one device. A successful load replaces the list, even with an
        // empty one, while a failed load leaves it alone.
        EXPECT_EQ(store->Load(), row.result);
        ASSERT_EQ(store->Devices().size(), row.devices);
        if (row.result != 0) {
            EXPECT_EQ(store->Devices()[0]->serial, 0x3A000001u);
        }
        if (row.devices == 2) {
            EXPECT_EQ(store->Devices()[1]->serial, 0x3A000101u);
        }
        EXPECT_FALSE(QFile::exists(store->TempPath()));
    }
    EXPECT_TRUE(host.messageBoxes().empty());
}

TEST_F(StoreTest, AFileThatDoesNotOpenIsReportedAndAPlantedPlainImageIgnored) {
    auto store = make();
    store->AddOrUpdate(record(0x3A000001, "kept", 0, 0, 2));

    BleRegister other;  // other key texts: the file does not open
    // Both stores share the two paths, so this one meets a file sealed under different key texts.
    other.SetPaths(store->TempPath(), store->FilePath());
    other.SetKeyTexts("other", "texts");
    // Someone left a plain image where the store deciphers to.
    QByteArray planted(16 + 48, '\0');
    // The planted image is well formed, with the right magic, a count of 1 and one full record.
    // Had it been read, the list would hold one device, so the empty list below shows that it was
    // not.
    qx::bytes::putLe16(reinterpret_cast<uint8_t*>(planted.data()), 9223);
    qx::bytes::putLe16(reinterpret_cast<uint8_t*>(planted.data()) + 2, 1);
    {
        // The inner scope closes the file, so the image is on disk before Load runs.
        QFile f(store->TempPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(planted);
    }
    host.answerMessageBox(qx::ui::IDOK);
    EXPECT_EQ(other.Load(), -1);
    EXPECT_TRUE(other.Devices().empty());
    EXPECT_FALSE(QFile::exists(store->TempPath()));
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    const QString text = host.messageBoxes()[0].request.text;
    // The box carries the detailed code -4 while Load returns a plain -1, the same value it
    // returns for the empty file below.
    EXPECT_EQ(text, QStringLiteral("%1 (-4)\n%2").arg(LoadResString(2800), store->FilePath()));

    // An empty file (-5) fails silently.
    QFile::resize(store->FilePath(), 0);
    EXPECT_EQ(other.Load(), -1);
    EXPECT_EQ(host.messageBoxes().size(), 1u);
    // No file at all: an empty store, no message.
    QFile::remove(store->FilePath());
    EXPECT_EQ(other.Load(), 0);
}

TEST_F(StoreTest, ASaveThatFailsIsReportedAndTheChangeKept) {
    auto store = make();
    // The encoder's -2 appears in the message as -12.
    encodeResult = -2;
    host.answerMessageBox(qx::ui::IDOK);
    store->AddOrUpdate(record(0x3A000001, "new", 0, 0, 2));
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.text,
              QStringLiteral("%1 (-12)\n%2").arg(LoadResString(2801), store->FilePath()));
    EXPECT_EQ(store->Devices().size(), 1u);
    EXPECT_FALSE(QFile::exists(store->TempPath()));
    encodeResult = 0;
    // Removing nothing still saves, so the device kept in memory reaches the file now that the
    // encoder works again.
    store->Remove({});
    EXPECT_EQ(make()->Devices().size(), 1u);
}

TEST(BleInfoTest, PasscodeBitAndFilter) {
    auto info = [](std::vector<uint8_t> advert) { return BleInfo(0x12AB3456, "m", "LAB 1", -50, advert, 0); };
    EXPECT_FALSE(info({}).IsPasscodeRequired());
    // Eight bytes end at index 7. Although all of them have the bit set, a payload too short to
    // hold byte 8 counts as no passcode.
    EXPECT_FALSE(info(std::vector<uint8_t>(8, 0x10)).IsPasscodeRequired()) << "byte 8 missing";
    std::vector<uint8_t> nine(9, 0);
    nine[8] = 0x10;
    EXPECT_TRUE(info(nine).IsPasscodeRequired());
    // 0xEF is every bit except 0x10, so the other bits of the byte must not matter.
    nine[8] = 0xEF;
    EXPECT_FALSE(info(nine).IsPasscodeRequired());

    // "AB" finds the first by its name, LAB 1, and the second by its serial, 12AB3456. The third
    // has it in neither.
    const BleInfo lab(0x3A000001, "m", "LAB 1", -50, {}, 0), other(0x12AB3456, "m", "kitchen", -50, {}, 0),
        none(0x3A000002, "m", "", -50, {}, 0);
    for (const char* f : {"", "AB"}) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(lab.Matches(f));
        EXPECT_TRUE(other.Matches(f));
        EXPECT_EQ(none.Matches(f), std::string(f).empty());
    }
    EXPECT_FALSE(lab.Matches("ab")) << "case-sensitive";
    EXPECT_TRUE(none.Matches(" 3A000002"));
}

}  // namespace
