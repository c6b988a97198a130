// lumaglyph: the text node's companion. Started by the node with LUMAGEN_IPC_KEY naming its
// channel; draws the node's text round by round until its standard input closes or a stop
// signal comes (status 128 + the signal).
#include "CompanionLink.h"
#include "GlyphCompanion.h"
#include "RoundLog.h"

#include <cstdio>

int main()
{
    CompanionLink::TakeStops();
    CompanionLink::WatchStdin();
    CompanionLink link;
    std::string error;
    if (!link.Open(error)) {
        std::fprintf(stderr, "lumaglyph: %s\n", error.c_str());
        return 1;
    }
    GlyphCompanion companion;
    RoundLog log;
    int round = 0;
    while (link.Take()) {
        log.Write(round++, link.Block());
        companion.Round(link.Block());
        link.Post();
    }
    const int stop = CompanionLink::StopReceived();
    return stop != 0 ? 128 + stop : 0;
}
