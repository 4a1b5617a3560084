// The store of registered Bluetooth loggers as the main program reads it at
// start-up: the enciphered file through the file cipher, or (byte 0 even) the
// plain image the cipher hands over; the list it gives is then saved and read
// again.
//   byte 0: bit 0 set: the input is the enciphered file, else the plain image
//   rest:   the file
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/temp_files.h"
#include "platform/ui/host.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/ble/ble_register.h"

using qx::fuzz::check;

namespace {

// Hands the file over as it is, as the cipher hands over what it deciphered.
int copyFile(const char* source, const char* target, const char*, const char*) {
    std::error_code ec;
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
    return ec ? -1 : 0;
}

BleCipher plainCipher() { return {copyFile, copyFile}; }

QString inFolder(const char* name) { return QString::fromStdString(qx::fuzz::privateFolder() + "/" + name); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The file cipher's per-user key lives under the config folder: the fuzz
    // process's own.
    setenv("XDG_CONFIG_HOME", qx::fuzz::privateFolder().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qx::fuzz::FuzzInput in(data, size);
    const bool enciphered = in.byte() & 1;
    qx::fuzz::writeFile(BleRegister::kFileName, in.rest());

    qx::ui::ScriptedHost host;
    host.answerMessageBox(1);  // the user confirms the message of a file that does not open
    qx::ui::setHost(&host);
    BleRegister store(enciphered ? BleCipher::Library() : plainCipher());
    store.SetPaths(inFolder(BleRegister::kTempFileName), inFolder(BleRegister::kFileName));
    if (store.Load() == 0) {
        for (const auto& d : store.Devices()) {
            d->NameText();
            d->IsPasscodeRequired();
            check(store.Find(d->serial) != nullptr, "a loaded logger is not found by its serial");
        }
        // What was read is saved and reads back the same.
        BleRegister again(plainCipher());
        again.SetPaths(inFolder("again_tmp.dat"), inFolder("again.dat"));
        const auto image = store.Image();
        qx::fuzz::writeFile("again.dat", image);
        check(again.Load() == 0 && again.Image() == image, "a saved store does not read back the same");
    }
    host.forgiveProblems();
    qx::ui::setHost(nullptr);
    return 0;
}
