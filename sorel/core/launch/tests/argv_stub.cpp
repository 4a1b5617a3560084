// Stands in for Ladro and Mestra in the tests: writes the arguments it was
// started with, each ended by a zero byte, to "<name>.<pid>.argv" in the folder
// QX_ARGV_STUB_DIR names, and ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* dir = std::getenv("QX_ARGV_STUB_DIR");
    if (!dir || !*dir) return 3;
    std::string name = argv[0];
    name = name.substr(name.find_last_of('/') + 1);
    const std::string path = std::string(dir) + "/" + name + "." + std::to_string(::getpid()) + ".argv";
    const std::string partial = path + ".part";
    std::FILE* f = std::fopen(partial.c_str(), "wb");
    if (!f) return 4;
    for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::string(argv[i]).size() + 1, f);
    if (std::fclose(f) != 0) return 5;
    // Whole or not at all.
    return std::rename(partial.c_str(), path.c_str()) == 0 ? 0 : 6;
}
