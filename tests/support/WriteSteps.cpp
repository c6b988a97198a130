#include "support/WriteSteps.h"

#include <utility>

namespace {

// The change calls a plain function; it runs the actions of the test.
std::function<void(WriteStep, const std::string&)>& Actions()
{
    static std::function<void(WriteStep, const std::string&)> actions;
    return actions;
}

void Act(WriteStep step, const std::string& path)
{
    if (Actions())
        Actions()(step, path);
}

}  // namespace

ActAtWriteSteps::ActAtWriteSteps(std::function<void(WriteStep, const std::string& path)> actions)
{
    Actions() = std::move(actions);
    SetWriteStepHook(Act);
}

ActAtWriteSteps::~ActAtWriteSteps()
{
    SetWriteStepHook(nullptr);
    Actions() = nullptr;
}
