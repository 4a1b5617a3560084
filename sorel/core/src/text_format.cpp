/*
 * Formats printf-style text with a dot as the decimal mark, whatever locale the program uses. Both
 * variadic functions hand their arguments to vformatC, which first measures the text and then
 * writes it. A null format gives an empty text.
 */
#include "sorel/core/text_format.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

namespace sorel::detail {

// The "C" locale for the calling thread only, for the length of one call.
std::string vformatC(const char* format, va_list args) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const locale_t previous = uselocale(c);
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs a copy made beforehand.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    std::string out;
    if (length > 0) {
        // The extra byte holds the terminating zero that vsnprintf writes; the resize below drops
        // it again.
        out.assign(size_t(length) + 1, '\0');
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(size_t(length));
    }
    va_end(again);
    uselocale(previous);
    return out;
}

}  // namespace sorel::detail

using sorel::detail::vformatC;

std::string StringFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = vformatC(format ? format : "", args);
    va_end(args);
    return out;
}

namespace sorel::detail {

QString formatUtf8(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string out = vformatC(format ? format : "", args);
    va_end(args);
    return QString::fromStdString(out);
}

}  // namespace sorel::detail
