/*
 * Makes a uniquely named folder under /tmp when constructed and deletes it with its contents when
 * destroyed.
 */
#pragma once
// A private folder per test, removed afterwards.
#include <cstdlib>
#include <filesystem>
#include <string>

struct TestDir {
    TestDir() {
        char tmpl[] = "/tmp/qx-varnik-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TestDir() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};
