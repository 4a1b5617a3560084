// The menus of the resource libraries: one item a line, nesting by leading tabs.
//   the whole input: the menu (UTF-8)
#include <QString>

#include <cstdint>

#include "fuzz/support/fuzz_input.h"
#include "platform/ui/resources.h"

using qx::ui::MenuItem;

namespace {

// Command numbers are 1-65535 and separators sit only inside popups.
void checkItems(const std::vector<MenuItem>& items, int depth) {
    for (const MenuItem& i : items) {
        if (i.kind == MenuItem::Kind::Command) qx::fuzz::check(i.id > 0 && i.id <= 0xFFFF, "a command number out of range");
        if (i.kind == MenuItem::Kind::Separator) qx::fuzz::check(depth > 0, "a separator on the menu bar");
        if (i.kind != MenuItem::Kind::Popup) qx::fuzz::check(i.items.empty(), "an item that is no popup holds items");
        checkItems(i.items, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        checkItems(qx::ui::parseMenu(text).items, 0);
    } catch (const qx::ui::MenuFormatError&) {
        // A broken menu: the program says which line.
    }
    return 0;
}
