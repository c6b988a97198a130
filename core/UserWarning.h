// A warning the user should see: one line on stderr (the lines joined with " / ") and, once
// a menu is linked, a "warning" message on the menu. Safe from any thread.
//
// Diagnostics only a developer needs go straight to platform/Log.h.
#pragma once

#include <string>
#include <vector>

class MenuState;

// To the live menu (LinkedMenu()); only logged while none is linked.
void UserWarning(const std::vector<std::string>& lines);
// To the given menu; only logged when it is nullptr.
void UserWarning(const std::vector<std::string>& lines, MenuState* menu);
