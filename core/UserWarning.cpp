/*
 * Logs the warning first, then queues its lines, still separate, on the menu if there is one.
 */
#include "core/UserWarning.h"

#include "core/MenuState.h"
#include "platform/Log.h"

void UserWarning(const std::vector<std::string>& lines)
{
    UserWarning(lines, LinkedMenu());
}

void UserWarning(const std::vector<std::string>& lines, MenuState* menu)
{
    std::string joined;
    for (const std::string& l : lines)
        joined += (joined.empty() ? "" : " / ") + l;
    // A "%" in the text stays literal behind this fixed format.
    LogWarning("%s", joined.c_str());
    if (menu)
        menu->QueueMessage(lines, "warning");
}
