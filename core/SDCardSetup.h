// The two card functions of the system page: "SYSTEM_SetupSDCard" creates the card's fixed
// folder layout where it is missing, "SYSTEM_FormatSDCard" formats a card the system does not
// recognise, creates the layout and writes the card's version file. Both report their outcome
// as menu messages and run on the thread of their caller.
#pragma once

#include <functional>

void SetupSDCardDirectories();
void FormatSDCard();

// Called at the end of a successful format (on the formatting thread). Start-up points it at
// the card flags the menu watches, so the menu reacts as to a newly inserted card; empty, it
// does nothing.
extern std::function<void()> cardFormatted;
