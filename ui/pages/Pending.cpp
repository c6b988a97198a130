// The menu functions whose pages are not built yet, each with its page. Each handler exists
// under its final name and shows the warning "<page>" / "not built yet" instead of acting; it
// pushes no page and queues no work. A page's own file takes its names off this list.
#include "ui/GUI.h"

#define LUMAGEN_PENDING_FUNCTIONS(X0, X1) \
    X0("TEXT EDIT", LIVEAddFile) \
    X0("TEXT EDIT", LIVEEditFile) \
    X0("TEXT EDIT", TEXTOk) \
    X0("TEXT EDIT", TEXTSendNow) \
    X0("TEXT EDIT", TEXTClearMenu) \
    X0("TEXT EDIT", TEXTCancel) \
    X0("TEXT EDIT", TEXTClearLine) \
    X0("TEXT EDIT", TEXTClearAll) \
    X1("TEXT EDIT", TEXTUp) \
    X1("TEXT EDIT", TEXTDown) \
    X0("TEXT EDIT", TEXTEncMode) \
    X0("TEXT EDIT", TEXTCurLeft) \
    X0("TEXT EDIT", TEXTCurRight) \
    X0("TEXT EDIT", TEXTDelete) \
    X0("TEXT EDIT", TEXTInsertSpace) \

#define LUMAGEN_PENDING_BODY0(page, handler) \
    void GUI::handler() { NotBuiltYet(page); }
#define LUMAGEN_PENDING_BODY1(page, handler) \
    void GUI::handler(const std::string&) { NotBuiltYet(page); }
LUMAGEN_PENDING_FUNCTIONS(LUMAGEN_PENDING_BODY0, LUMAGEN_PENDING_BODY1)

#define LUMAGEN_PENDING_ENTRY(page, handler) {page, #handler},
const std::vector<std::pair<std::string, std::string>>& PendingMenuHandlers()
{
    static const std::vector<std::pair<std::string, std::string>> list = {
        LUMAGEN_PENDING_FUNCTIONS(LUMAGEN_PENDING_ENTRY, LUMAGEN_PENDING_ENTRY)};
    return list;
}
