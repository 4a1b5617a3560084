// Writes the seeds of the recorded-data reader: files of the main program's
// loggers written by the file library, as the report program gets them.
//   hvz_seeds <folder>
#include <cstdio>
#include <fstream>
#include <string>

#include "filelib/include/qxfl/QxFl.h"
#include "filelib/tests/fakes.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hvz_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    qxfl_test::FakeTime time;
    // Family loggers of both table sizes, with none, one and a few readings.
    const int codes[] = {9, 12, 26, 29, 31, 85};
    const int counts[] = {0, 1, 6};
    int written = 0;
    for (int code : codes) {
        for (int n : counts) {
            if (n == 1 && code != 29) continue;
            qxfl_test::FakeLogger logger = qxfl_test::FakeLogger::Of(code, n);
            logger.group = code == 26 ? "倉庫 A" : "Group A";
            logger.unit = code == 85 ? "冷蔵庫１" : "Unit 1";
            qxfl_test::FakeOStream out;
            const int r = QxFlCreateHvzRecordedDataSorelUSB(&out, &time, &logger);
            if (r != 0) {
                std::fprintf(stderr, "model %d: export failed with %d\n", code, r);
                return 1;
            }
            const std::string path = folder + "/model" + std::to_string(code) + "_" + std::to_string(n) + ".hvz";
            std::ofstream(path, std::ios::binary) << out.mem.bytes;
            ++written;
        }
    }
    std::printf("%d files in %s\n", written, folder.c_str());
    return 0;
}
