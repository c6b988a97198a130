// The two card functions of the system page: "SYSTEM_SetupSDCard" creates the card's fixed
// folder layout where it is missing, "SYSTEM_FormatSDCard" formats a card the system does not
// recognise, creates the layout and writes the card's version file. Both report their outcome
// as menu messages and run on the thread of their caller.
#pragma once

void SetupSDCardDirectories();
void FormatSDCard();
