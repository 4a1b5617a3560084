// The Debug menu's decoder dump: 15 files of 65538 lines in the ANSI code page.
// Prints the median time of a whole dump into a temporary folder; exits 2 when
// it passes one second. Run by hand (README.md); it is not a test.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/ui/scripted_host.h"
#include "sorel/core/resources.h"
#include "sorel/diagnostics/log_commands.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!LoadResourceLibraryBesideProgram()) {
        std::fprintf(stderr, "decoder_dump_bench: Sorel.rcc is not beside the program\n");
        return 1;
    }
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir dir;
        qx::ui::ScriptedHost host;
        qx::ui::ScopedHost scoped(host);
        host.answerMessageBox(qx::ui::IDOK);
        const auto start = std::chrono::steady_clock::now();
        sorel::diagnostics::WriteDecoderDump(dir.path());
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (QDir(dir.path()).entryList(QDir::Files).size() != 15) {
            std::fprintf(stderr, "decoder_dump_bench: the dump did not write 15 files\n");
            return 1;
        }
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("decoder dump: %d runs, median %.3f s, fastest %.3f s\n", runs, median, seconds.front());
    return median > 1.0 ? 2 : 0;
}
