/*
 * Keeps the list of known Bluetooth loggers in memory and mirrors it to an enciphered file. Load
 * has the cipher write a plain image to a temporary file, parses it and swaps the list in; Save
 * builds the image, writes it to the temporary file and has the cipher produce the stored one.
 * Paths and key texts must be set before either runs. Changes arrive as whole records or as scan
 * results, and both are compared in record form so that an unchanged device causes no write.
 */
#include "sorel/core/ble/ble_register.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "outside/crypt/QxCryptFunc.h"
#include "platform/bytes/bytes.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "platform/ui/host.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"

namespace {

// Magic number in bytes 0 and 1, record count in bytes 2 and 3, both little-endian. Image leaves
// the remaining bytes zero.
constexpr size_t kHeaderSize = 16;
// Load fails on this decode result too, but without showing a message.
constexpr int kDecodeEmpty = -5;

QByteArray local(const QString& path) { return QFile::encodeName(path); }

bool exists(const QString& path) {
    struct stat st{};
    return ::stat(local(path).constData(), &st) == 0;
}

// The result is ignored, so a path that does not exist is no error.
void removeFile(const QString& path) { ::unlink(local(path).constData()); }

// Returns false if the file can't be opened or a read fails. After a failed read, out may hold the
// part that was read before it, so callers must check the result first.
bool readAll(const QString& path, std::vector<uint8_t>& out) {
    const int fd = ::open(local(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    uint8_t buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal interrupted the call before data arrived; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return true;
}

// The plain image goes only into a file made here, 0600; one left from an
// earlier run is removed first, never written through.
bool writeExclusive(const QString& path, const std::vector<uint8_t>& data) {
    removeFile(path);
    // O_EXCL makes the open fail if something took the path after the removal, and O_NOFOLLOW
    // refuses a symbolic link.
    const int fd = ::open(local(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < data.size()) {
        // write may take fewer bytes than asked, so the loop continues from what was accepted. A
        // result of 0 counts as failure, or the loop would never end.
        const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        done += size_t(w);
    }
    // Some write errors surface only at close, so its result decides as well. On failure no
    // partial plain image is left behind.
    if (::close(fd) != 0) ok = false;
    if (!ok) removeFile(path);
    return ok;
}

void reportFileFailure(int textId, int code, const QString& path) {
    const QString text = QStringLiteral("%1 (%2)\n%3").arg(LoadResString(textId)).arg(code).arg(path);
    qx::ui::messageBox(text, qx::ui::MB_OK);
}

}  // namespace

// ---------------------------------------------------------------- BleInfo

BleInfo::BleInfo(uint32_t serial, std::string model, std::string name, int rssi, std::vector<uint8_t> advert,
                 int64_t lastSeen)
    : serial(serial), model(std::move(model)), name(std::move(name)), rssi(rssi), advert(std::move(advert)),
      lastSeen(lastSeen) {}

BleInfo::~BleInfo() = default;

// The flag is bit 0x10 of advert byte 8, so at least 9 bytes are needed. A shorter or empty advert
// counts as no passcode required.
bool BleInfo::IsPasscodeRequired() const { return advert.size() >= 9 && (advert[8] & 0x10) != 0; }

// Searches the name, a space and the serial as eight upper-case hex digits, so serial 0x1A2B is
// found by "1A2B" or "00001A2B" but not by "1a2b". An empty filter matches everything.
bool BleInfo::Matches(const std::string& filter) const {
    if (filter.empty()) return true;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", unsigned(serial));
    return (name + " " + hex).find(filter) != std::string::npos;
}

BleCipher BleCipher::Library() { return {QxCryptFunc_EnCode, QxCryptFunc_DeCode}; }

// ---------------------------------------------------------------- BleDevice

BleRegister::Record BleRegister::BleDevice::ToRecord() const {
    Record r{};
    qx::bytes::putLe32(r.data(), serial);
    std::memcpy(r.data() + 4, name, 32);
    qx::bytes::putLe32(r.data() + 36, passcode);
    r[40] = remember;
    r[41] = passcodeState;
    // Carried through unchanged, so bytes read from a file are written back as they were.
    std::memcpy(r.data() + 42, reserved, 6);
    return r;
}

void BleRegister::BleDevice::FromRecord(const Record& r) {
    serial = qx::bytes::le32(r.data());
    std::memcpy(name, r.data() + 4, 32);
    passcode = qx::bytes::le32(r.data() + 36);
    remember = r[40];
    passcodeState = r[41];
    std::memcpy(reserved, r.data() + 42, 6);
}

void BleRegister::BleDevice::SetName(const std::string& ansiText) {
    // Text after an embedded NUL is dropped, and the cut to 31 bytes leaves room for a terminator.
    // Clearing the whole field first keeps remains of a longer old name out of the record, where
    // they would count as a change.
    const std::string cut = qx::text::cutAnsi(ansiText.substr(0, ansiText.find('\0')), sizeof name - 1);
    std::memset(name, 0, sizeof name);
    std::memcpy(name, cut.data(), cut.size());
}

// A name loaded by FromRecord may fill all 32 bytes without a NUL, so the length is bounded by the
// field.
std::string BleRegister::BleDevice::NameText() const { return std::string(name, strnlen(name, sizeof name)); }

// ---------------------------------------------------------------- BleRegister

BleRegister::BleRegister() : BleRegister(BleCipher::Library()) {}
// Takes the encode and decode functions from the caller; the default constructor passes the
// library's pair.
BleRegister::BleRegister(BleCipher cipher) : cipher_(std::move(cipher)) {}

void BleRegister::SetPaths(const QString& tempPath, const QString& filePath) {
    tempPath_ = tempPath;
    filePath_ = filePath;
}

// Call this before Open, which loads at once and hands both texts to the cipher.
void BleRegister::SetKeyTexts(std::string key1, std::string key2) {
    keyText1_ = std::move(key1);
    keyText2_ = std::move(key2);
}

int BleRegister::Open() {
    // Beside the profile: <config>/<company>/<product>/, private to the user.
    const QString folder = QFileInfo(ProfileFilePath()).absolutePath() + u'/' + ProfileProduct();
    QDir().mkpath(folder);
    ::chmod(local(folder).constData(), 0700);
    const std::string runtime = qx::process::runtimeSubdir("sorel");
    // The plain temporary file goes to the runtime folder, the enciphered one beside the profile.
    SetPaths(QFile::decodeName(QByteArray::fromStdString(runtime)) + u'/' + QLatin1String(kTempFileName),
             folder + u'/' + QLatin1String(kFileName));
    return Load();
}

std::vector<uint8_t> BleRegister::Image() const {
    std::vector<uint8_t> image(kHeaderSize + kRecordSize * devices_.size(), 0);
    qx::bytes::putLe16(image.data(), kMagic);
    qx::bytes::putLe16(image.data() + 2, uint16_t(devices_.size()));
    for (size_t i = 0; i < devices_.size(); ++i) {
        const Record r = devices_[i]->ToRecord();
        std::memcpy(image.data() + kHeaderSize + kRecordSize * i, r.data(), kRecordSize);
    }
    return image;
}

// Returns 0 on success or when there is no file yet, -1 if decoding or reading fails, -2 if the
// image is shorter than its header and -3 on a wrong magic number. On failure the list in memory
// stays as it was.
int BleRegister::Load() {
    if (filePath_.isEmpty() || !exists(filePath_)) return 0;
    removeFile(tempPath_);
    const QByteArray file = local(filePath_), temp = local(tempPath_);
    const int r = cipher_.decode(file.constData(), temp.constData(), keyText1_.c_str(), keyText2_.c_str());
    if (r < 0) {
        // Only what the cipher itself wrote is read: a planted plain file is not.
        removeFile(tempPath_);
        if (r != kDecodeEmpty) reportFileFailure(2800, r, filePath_);
        return -1;
    }
    std::vector<uint8_t> image;
    const bool read = readAll(tempPath_, image);
    // Removed before the image is judged, so the early returns below leave no plain file.
    removeFile(tempPath_);
    if (!read) return -1;
    if (image.size() < kHeaderSize) return -2;
    if (qx::bytes::le16(image.data()) != kMagic) return -3;
    // A count beyond the records present takes the whole records present.
    const size_t count = std::min<size_t>(qx::bytes::le16(image.data() + 2), (image.size() - kHeaderSize) / kRecordSize);
    // Filled apart from devices_ and moved in at the end, so the old list is replaced in one step.
    std::vector<std::shared_ptr<BleDevice>> devices;
    for (size_t i = 0; i < count; ++i) {
        Record rec;
        std::memcpy(rec.data(), image.data() + kHeaderSize + kRecordSize * i, kRecordSize);
        auto d = std::make_shared<BleDevice>();
        d->FromRecord(rec);
        devices.push_back(std::move(d));
    }
    devices_ = std::move(devices);
    return 0;
}

int BleRegister::Save() {
    if (!writeExclusive(tempPath_, Image())) return -1;
    const QByteArray temp = local(tempPath_), file = local(filePath_);
    const int e = cipher_.encode(temp.constData(), file.constData(), keyText1_.c_str(), keyText2_.c_str());
    removeFile(tempPath_);
    // Keeps the two kinds of failure apart: -1 means the temporary file could not be written,
    // while a cipher result of -1 becomes -11.
    return e < 0 ? e - 10 : 0;
}

void BleRegister::SaveOrReport() {
    const int r = Save();
    if (r != 0) reportFileFailure(2801, r, filePath_);
}

// Returns the stored object itself, not a copy, so changes through the pointer alter the list
// without saving it. Null if the serial is unknown.
std::shared_ptr<BleRegister::BleDevice> BleRegister::Find(uint32_t serial) const {
    for (const auto& d : devices_)
        if (d->serial == serial) return d;
    return {};
}

void BleRegister::AddOrUpdate(const Record& record) {
    std::shared_ptr<BleDevice> d = Find(qx::bytes::le32(record.data()));
    bool changed = false;
    if (!d) {
        d = std::make_shared<BleDevice>();
        devices_.push_back(d);
        changed = true;
    } else {
        // Compares the stored bytes with the new ones. A caller that edited the stored device in
        // place before calling would find no difference and get no save, so pass a record made
        // from a copy.
        changed = d->ToRecord() != record;
    }
    if (!changed) return;
    d->FromRecord(record);
    SaveOrReport();
}

void BleRegister::UpdateFromScan(const BleInfo& info) {
    std::shared_ptr<BleDevice> d = Find(info.serial);
    if (!d) {
        d = std::make_shared<BleDevice>();
        d->serial = info.serial;
        devices_.push_back(d);
    }
    // Taken after the serial is set and before the scan data goes in, so the comparison below sees
    // just what the scan changed. A new signal strength or time alone costs no file write, which
    // matters because adverts arrive continually.
    const Record before = d->ToRecord();
    d->SetName(info.name);
    d->SetPasscodeRequired(info.IsPasscodeRequired());
    d->rssi = info.rssi;
    d->advert = info.advert;
    d->lastSeen = info.lastSeen;
    if (d->ToRecord() != before) SaveOrReport();
}

// Serials not in the list are skipped. The file is written once after the loop, even if nothing
// was removed.
void BleRegister::Remove(const std::vector<uint32_t>& serials) {
    for (uint32_t s : serials) {
        auto it = std::find_if(devices_.begin(), devices_.end(), [s](const auto& d) { return d->serial == s; });
        if (it != devices_.end()) devices_.erase(it);
    }
    SaveOrReport();
}
