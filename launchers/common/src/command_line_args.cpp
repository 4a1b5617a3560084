/*
 * Turns launcher arguments into a key-to-value map, either by scanning one text or by splitting
 * separate items. Both parse overloads empty the map first, so get answers from the latest parse
 * alone. Keys are lower-cased on the way in, while get compares its key as given.
 */
#include "launchers/common/command_line_args.h"

std::u16string asciiLower(std::u16string_view s) {
    std::u16string o(s);
    for (char16_t& c : o)
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    return o;
}

namespace {
bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
}  // namespace

bool CommandLineArgs::parse(std::u16string_view t) {
    map_.clear();
    size_t i = 0;
    const size_t n = t.size();
    while (i < n) {
        while (i < n && isBlank(t[i])) ++i;
        const size_t eq = t.find(u'=', i);
        // Text left over without "=" ends the scan; pairs stored before it stay.
        if (eq == std::u16string_view::npos) break;
        const std::u16string key = asciiLower(t.substr(i, eq - i));
        i = eq + 1;
        while (i < n && isBlank(t[i])) ++i;
        // Blanks after "=" were skipped first, so "a= b=2" gives a the value "b=2".
        if (i >= n) break;
        std::u16string value;
        if (t[i] == u'"') {
            size_t j = i + 1;
            bool closed = false;
            while (j < n) {
                if (t[j] == u'"') {
                    // The pair test must come before the closing test, or "x""y" would end at x.
                    if (j + 1 < n && t[j + 1] == u'"') {
                        j += 2;  // a doubled quote stays as written
                        continue;
                    }
                    closed = true;
                    break;
                }
                ++j;
            }
            if (!closed) break;
            value = std::u16string(t.substr(i + 1, j - i - 1));
            // No blank is needed after the closing quote: in a="q"b=2 the next key starts at b.
            i = j + 1;
        } else {
            size_t j = i;
            while (j < n && t[j] != u' ' && t[j] != u'\t') ++j;
            value = std::u16string(t.substr(i, j - i));
            i = j;
        }
        map_[key] = value;
    }
    return true;
}

bool CommandLineArgs::parse(const std::vector<std::u16string>& items) {
    map_.clear();
    for (const std::u16string& item : items) {
        const size_t eq = item.find(u'=');
        // Skipping keeps an earlier value: "a=1" then "a=" leaves 1.
        if (eq == std::u16string::npos || eq + 1 == item.size()) continue;
        map_[asciiLower(std::u16string_view(item).substr(0, eq))] = item.substr(eq + 1);
    }
    return true;
}

bool CommandLineArgs::get(std::u16string_view key, std::u16string* value) const {
    const auto it = map_.find(std::u16string(key));
    if (it == map_.end()) return false;
    if (value) *value = it->second;
    return true;
}
