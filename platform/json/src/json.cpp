/*
 * Reads JSON text in two passes: a scan of the brackets finds where the nesting passes the limit,
 * then the library parses the text, or only the part before that bracket. Both public readers go
 * through readBounded() and differ only in the strict flag, which decides whether text after the
 * first value is an error. The result is built in a local value, so the caller's is replaced only
 * on success.
 */
#include "platform/json/json_read.h"

#include <string>

namespace qx::json {
namespace {

using Json = nlohmann::json;

// The library's tree builder, which also keeps where a failure stopped the
// reading (the library counts the failing byte from 1).
class Builder {
public:
    // The false turns off exceptions in the tree builder, so a failure comes back as a false
    // return instead.
    explicit Builder(Json& out) : dom_(out, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
    bool string(Json::string_t& v) { return dom_.string(v); }
    bool binary(Json::binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) { return dom_.start_object(n); }
    bool key(Json::string_t& v) { return dom_.key(v); }
    bool end_object() { return dom_.end_object(); }
    bool start_array(std::size_t n) { return dom_.start_array(n); }
    bool end_array() { return dom_.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
        stop_ = position ? position - 1 : 0;
        failed_ = true;
        return dom_.parse_error(position, token, e);
    }

    bool failed() const { return failed_; }
    size_t stop() const { return stop_; }

private:
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    bool failed_ = false;
    size_t stop_ = 0;
};

// Reads `text`, which never nests too deep.
bool read(std::string_view text, Json& out, bool strict, size_t& stop) {
    Json value;
    Builder b(value);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &b, Json::input_format_t::json, strict) && !b.failed();
    if (!ok) {
        stop = b.failed() ? b.stop() : text.size();
        return false;
    }
    out = std::move(value);
    return true;
}

bool readBounded(std::string_view text, Json& out, size_t* stopOffset, size_t maxNesting, bool strict) {
    size_t stop = 0;
    const size_t deep = tooDeepAt(text, maxNesting);
    bool ok;
    if (deep == std::string_view::npos) {
        ok = read(text, out, strict, stop);
    } else {
        // Up to the bracket too many the text is shallow enough to read: a
        // failure there comes first; else the reading stops at that bracket,
        // unless the first value, all that is asked for, ended before it.
        Json value;
        // With a limit of 1, "[[1]]" is cut to "[" and ends early at offset 1, which is also the
        // offset of the bracket too many.
        ok = read(text.substr(0, deep), value, strict, stop);
        if (ok && !strict) {
            out = std::move(value);
        } else {
            // In a strict read the part before the bracket can be a whole value only when
            // maxNesting is 0: "1 [" is cut at offset 2, "1 " parses, and the stop becomes 2.
            if (ok) stop = deep;
            ok = false;
        }
    }
    if (!ok && stopOffset) *stopOffset = stop;
    return ok;
}

}  // namespace

// Closing brackets are not matched by kind, since the parser stops at the first mismatch anyway. A
// stray one at depth 0 is passed over, which keeps the unsigned depth from wrapping.
size_t tooDeepAt(std::string_view text, size_t maxNesting) {
    size_t depth = 0;
    bool inString = false, escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxNesting) return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::string_view::npos;
}

bool parse(std::string_view text, nlohmann::json& out, size_t* stopOffset, size_t maxNesting) {
    return readBounded(text, out, stopOffset, maxNesting, true);
}

bool parseFirstValue(std::string_view text, nlohmann::json& out, size_t* stopOffset, size_t maxNesting) {
    return readBounded(text, out, stopOffset, maxNesting, false);
}

}  // namespace qx::json
