// A companion that runs in the test process: a thread that opens the channel by its key
// and answers rounds as the test scripts them, with exact timings. Installed through
// CompanionChannel::SetLauncherFactory for as long as a FakeCompanions object lives.
#pragma once

#include "nodes/CompanionChannel.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeCompanions {
public:
    // How a round is answered: the milliseconds to wait before the post, or -1 to never
    // post again (the companion then hangs like one that was stopped).
    using Script = std::function<int(int round, IpcDataObj& block)>;

    // Every companion started while this object lives answers by `script` (null: at once);
    // `doubleFirstPost` makes the first round post twice (the 2D companion's way), for the
    // companions whose path ends with `doubleFor`.
    explicit FakeCompanions(Script script = nullptr, std::string doubleFor = "lumasketch.py");
    ~FakeCompanions();

    // Replaces the script; only while no fake companion runs.
    void SetScript(Script s) { script = std::move(s); }

    // Called from a script: the node sleeps waiting for this companion's answer. A script
    // that holds its answer until the test lets it go answers at once then, so a node that
    // waits is seen to wait, and is never held for ever.
    static bool AnswerAwaited();

    // Companions started so far, and rounds answered by all of them.
    int Starts() const { return starts.load(); }
    int Rounds() const { return rounds.load(); }

private:
    class Launcher;
    Script script;
    std::string doubleFor;
    std::atomic<int> starts{0};
    std::atomic<int> rounds{0};
};
