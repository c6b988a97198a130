#include "support/WriteSteps.h"

#include <utility>

namespace {

// The write calls a plain function; it runs the actions of the test.
std::function<void(WriteStep)>& Actions()
{
    static std::function<void(WriteStep)> actions;
    return actions;
}

void Act(WriteStep step)
{
    if (Actions())
        Actions()(step);
}

}  // namespace

ActAtWriteSteps::ActAtWriteSteps(std::function<void(WriteStep)> actions)
{
    Actions() = std::move(actions);
    SetWriteStepHook(Act);
}

ActAtWriteSteps::~ActAtWriteSteps()
{
    SetWriteStepHook(nullptr);
    Actions() = nullptr;
}
