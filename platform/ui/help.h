#pragma once
// Help requests as help contexts: a command's context is kHelpCommand + its
// number, a dialog's, page's or frame's kHelpResource + its resource number.
// Views raise requests (F1, the context-help mode); the program's frame turns a
// context into a help map number and shows it through the host.
#include <cstdint>
#include <functional>

namespace qx::ui {

inline constexpr uint32_t kHelpCommand = 0x10000;
inline constexpr uint32_t kHelpResource = 0x20000;

using HelpRequestHandler = std::function<void(uint32_t context)>;
// One handler for the process (the main frame's); empty removes it.
void setHelpRequestHandler(HelpRequestHandler handler);
// false when no handler is installed.
bool requestHelp(uint32_t context);

}  // namespace qx::ui
