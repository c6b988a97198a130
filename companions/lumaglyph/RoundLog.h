// With LUMAGEN_COMPANION_LOG set to a file name, one line is appended per round, describing
// the block as the round found it:
//   round=N sys=S fp=a,b,c prog=P text=T font=F trig=t reset=r acc=a modes=m0,m1,m2,m3,m4
//   max=M mdt=id:note:vel:rate;...
// prog, text and font are the paths sent with this round's command (empty without one; font
// also in a hand-over round); mdt lists the sounding note slots.
#pragma once

#include "nodes/IpcDataObj.h"

#include <string>

class RoundLog {
public:
    RoundLog();
    bool Enabled() const { return !path.empty(); }
    void Write(int round, const IpcDataObj& b);

    static std::string Line(int round, const IpcDataObj& b);

private:
    std::string path;
};
