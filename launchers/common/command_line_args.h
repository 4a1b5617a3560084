#pragma once
// The launchers' orders: key=value items, as a map from lower-case key to value.
#include <map>
#include <string>
#include <string_view>
#include <vector>

class CommandLineArgs {
public:
    // One command-line text after the program name. Keys run up to the "=",
    // blanks included, and are lower-cased; a value is either quoted (doubled
    // quotes kept as they stand) or runs to the next space or tab. A key without
    // a value, or with an unclosed quote, stores nothing. Always true.
    bool parse(std::u16string_view text);
    // One item per argument, as the main program passes them: the key is the
    // text before the first "=", lower-cased; the value is the rest, unchanged.
    // An item without "=" or with an empty value stores nothing.
    bool parse(const std::vector<std::u16string>& items);
    // The value of an exact (lower-case) key; false, and *value unchanged, when absent.
    bool get(std::u16string_view key, std::u16string* value) const;
    const std::map<std::u16string, std::u16string>& items() const { return map_; }

private:
    std::map<std::u16string, std::u16string> map_;
};

// Lower-cases ASCII letters only.
std::u16string asciiLower(std::u16string_view s);
