// The menu functions whose pages are not built yet, each with its page. Each handler exists
// under its final name and shows the warning "<page>" / "not built yet" instead of acting; it
// pushes no page and queues no work. A page's own file takes its names off this list.
#include "ui/GUI.h"

// Every page is built: the list is empty.
#define LUMAGEN_PENDING_FUNCTIONS(X0, X1)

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
