// The row lists the menu's binding and parameter pages show, as the event system builds them
// (core/EventSystem.h: GetASTable, GetMMTable, GetASList, GetParamsTable), and what the
// render graph and the open performance tell the event system so it can build them.
//
// The lists are plain copies: a page keeps its list while it is shown and asks for a new one
// after every change. Only the add list (GetASList) is shared and never changes once built.
#pragma once

#include <memory>
#include <string>
#include <vector>

class Node;
class Parameters;

// ---- the function list (GetASTable): one category header, then one row per function with
// the inputs whose press list runs it.
struct EListItem {
    int isHeader = 0;  // 1 for a category header
    int mapCnt = 0;    // bindings found on the row
    std::string funcID;    // the function's long name
    std::string funcDesc;  // its description, or the header's title
    std::vector<int> midi;      // notes, one element per binding found, ascending
    std::vector<int> keyboard;  // character codes
    std::vector<int> gate;      // gates 0..2
};
using EListTable = std::vector<EListItem>;

// ---- the per-input lists (GetMMTable, CaptureMMTable) and the add list (GetASList)
enum MMListType { isHeaderMM = 0, isItemMM = 1 };

struct MMListItem {
    MMListType type = isHeaderMM;
    int index = 0;    // the input's number
    int isState = 0;  // 1 when the command's function is of class "STATES"
    std::string group;
    std::string desc;
    std::string desc2;  // the add list's display line, 28 characters
    std::string command;
};
using MMListTable = std::vector<MMListItem>;

// ---- the parameter list (GetParamsTable) and the modulator lists of the modulation pages.
// isFParamMap is used by the menu's own lists only.
enum alistType { isHeader = 0, isFile = 1, isFParam = 2, isIParam = 3, isTimeScale = 4, isTimeMode = 5, isFParamMap = 6 };

struct PListItem {
    alistType type = isHeader;
    int index = 0;
    int isOverride = 0;
    Parameters* params = nullptr;  // the owner's parameter tables; null on the performance's title
    Node* node = nullptr;          // null for the performance
    std::string text;              // header titles; empty on other rows
    // Keeps the performance the rows point at alive while the list exists, so a page still
    // showing an old list after a performance switch reads no freed tables. Empty on node
    // rows (nodes live as long as the program).
    std::shared_ptr<const void> hold;
};
using PListTable = std::vector<PListItem>;

// ---- what the builders need to know of the render graph and the open performance

// One active node, with what the lists show of it.
struct TableNode {
    std::string name;
    Node* node = nullptr;
    Parameters* params = nullptr;  // the node's own tables (a node is its Parameters)
    int selected = 0;
    int fileSetCnt = 0;
    int fParamCount = 0;  // fMaxParamsCount
    int iParamCount = 0;  // iMaxParamsCount
    int globalOverride = 0;
    int usesTimeScale = 0;
};

// The graph as the lists see it: every node name, and the active nodes in the active list's
// order.
struct TableGraph {
    std::vector<std::string> nodeNames;
    std::vector<TableNode> active;
};

// The open performance's parameter tables.
struct TablePerformance {
    std::shared_ptr<const void> hold;  // keeps `params` alive
    Parameters* params = nullptr;
    int fParamCount = 0;
    int iParamCount = 0;
};
