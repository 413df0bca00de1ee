// Keyboard accelerators as the page writes them ("CmdOrCtrl+Shift+S", "Alt+F4", "F5")
// and in GTK's form ("<Control><Shift>s").
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace fw {

// Modifiers (Ctrl/Control/CmdOrCtrl/CommandOrControl/Cmd/Command/Super/Meta, Alt/Option,
// Shift) joined with "+" before one key: a letter, a digit, F1-F24 or a named key
// (Enter, Tab, Space, Backspace, Delete, Insert, Escape, Home, End, PageUp, PageDown,
// Up, Down, Left, Right, Plus, Minus). Case does not matter.
tl::expected<std::string, std::string> accelerator_to_gtk(std::string_view accelerator);

}  // namespace fw
