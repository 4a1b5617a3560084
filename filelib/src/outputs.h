#pragma once
// Where a document goes: the caller's byte stream, or a file on a path that is
// replaced only once the whole document is in it.
#include "filelib/include/qxfl/QxFl.h"
#include "platform/xml/xml.h"

#include <string>

namespace corvane::file {

class StreamOutput final : public qx::xml::Output {
public:
    explicit StreamOutput(QxFlByteStream& s) : s_(s) {}
    bool write(const char* data, size_t size) override { return s_.Write(data, size); }
    bool flush() override { return s_.Flush(); }

private:
    QxFlByteStream& s_;
};

// Writes into a new temporary file beside the target; flush() makes it durable
// and renames it over the target. Destroyed before that, it removes the
// temporary file and the target stays as it was.
class AtomicFileOutput final : public qx::xml::Output {
public:
    AtomicFileOutput() = default;
    ~AtomicFileOutput();
    AtomicFileOutput(const AtomicFileOutput&) = delete;
    AtomicFileOutput& operator=(const AtomicFileOutput&) = delete;

    // False when the target's folder cannot take the file or the target is a folder.
    bool open(const std::string& path);
    bool write(const char* data, size_t size) override;
    bool flush() override;

private:
    void discard();
    std::string path_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace corvane::file
