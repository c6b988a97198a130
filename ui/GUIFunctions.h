// The menu's vocabulary: every menu function with the kind of its argument and its handler.
// Event maps, soft keys, questions and the encoder reach the menu only through these names.
#pragma once

#include <string>
#include <utility>
#include <vector>

class GUI;

// What the one text argument of a menu function carries.
enum class MenuArg {
    None,   // no argument
    Count,  // the encoder's signed detent count ("3", "-2"); the handler moves by it
    Step,   // called like Count; the handler moves one step, and runs once per detent
    Hold,   // "1" while a key is held, "0" when it comes up
    State,  // a state's press ("1") or release ("0") passed on
    Value,  // selects what to act on (a bank, slot, node, cell, axis or modulator kind)
};

struct MenuFunction {
    const char* page;  // the page whose file builds the handler
    const char* name;
    MenuArg kind;
    void (GUI::*handler0)();                    // kind None
    void (GUI::*handler1)(const std::string&);  // every other kind
};

// In registration order.
const std::vector<MenuFunction>& MenuFunctions();

// The descriptive entries of the motion commands (class "ACTIONS", category "MOTION"), in order:
// short name, command, description.
struct MenuActionEntry {
    const char* shortName;
    const char* command;
    const char* description;
};
const std::vector<MenuActionEntry>& MotionActionEntries();

