// A test's actions at the steps of every atomic write (a card's mount taken away or put back
// between them), for as long as the object lives.
#pragma once

#include "platform/Files.h"

#include <functional>

class ActAtWriteSteps {
public:
    explicit ActAtWriteSteps(std::function<void(WriteStep)> actions);
    ~ActAtWriteSteps();
    ActAtWriteSteps(const ActAtWriteSteps&) = delete;
    ActAtWriteSteps& operator=(const ActAtWriteSteps&) = delete;
};
