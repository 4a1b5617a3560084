/*
 * Composes the exception's full text at construction and also keeps its three parts as fields.
 */
#include "blecom/common/serious_error.h"

#include <cstdio>

namespace corvane::detail {

// The base class is initialised first, so makeMessage reads f and m before they are moved.
SeriousError::SeriousError(std::string f, int l, std::string m)
    : std::runtime_error(makeMessage(f, l, m)), file(std::move(f)), line(l), message(std::move(m)) {}

std::string SeriousError::makeMessage(const std::string& file, int line, const std::string& message) {
    char prefix[1024];
    std::snprintf(prefix, sizeof prefix, "serious error:%s(%d)", file.c_str(), line);
    std::string out = prefix;
    if (!message.empty()) {
        out += ' ';
        out += message;
    }
    return out;
}

}  // namespace corvane::detail
