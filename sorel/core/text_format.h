#pragma once
// printf-style formatting of the program's texts (the resource texts carry
// printf formats), independent of the process locale: the decimal point is
// always ".".
#include <QByteArray>
#include <QString>
#include <cstdarg>
#include <string>
#include <type_traits>

// The length is measured first, then the text is formatted into a buffer of
// that length + 1. "%s" takes narrow (UTF-8) strings.
std::string StringFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace sorel {

namespace detail {
// vsnprintf in the "C" locale into a string.
std::string vformatC(const char* format, va_list args);
QString formatUtf8(const char* format, ...);
inline QByteArray passArg(const QString& s) { return s.toUtf8(); }
inline const char* passArg(const char* s) { return s; }
inline const char* passArg(const std::string& s) { return s.c_str(); }
template <class T>
    requires std::is_arithmetic_v<T>
T passArg(T v) {
    return v;
}
inline const char* raw(const QByteArray& b) { return b.constData(); }
template <class T>
T raw(T v) {
    return v;
}
}  // namespace detail

// A resource text used as printf format; QString and std::string arguments
// fill "%s".
template <class... Args>
QString FormatText(const QString& format, const Args&... args) {
    return detail::formatUtf8(format.toUtf8().constData(), detail::raw(detail::passArg(args))...);
}

}  // namespace sorel
