// lumaglyph: the text node's companion. Started by the node with LUMAGEN_IPC_KEY naming its
// channel; draws the node's text round by round until its standard input closes.
#include "CompanionLink.h"
#include "GlyphCompanion.h"
#include "RoundLog.h"

#include <cstdio>

int main()
{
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
    return 0;
}
