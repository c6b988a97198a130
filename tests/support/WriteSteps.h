// A test's actions at the steps of every change on the card (a card's mount taken away or put
// back between them), for as long as the object lives.
#pragma once

#include "platform/Files.h"

#include <functional>
#include <string>

class ActAtWriteSteps {
public:
    // `actions` is called at each step with the path of the file changed.
    explicit ActAtWriteSteps(std::function<void(WriteStep, const std::string& path)> actions);
    ~ActAtWriteSteps();
    ActAtWriteSteps(const ActAtWriteSteps&) = delete;
    ActAtWriteSteps& operator=(const ActAtWriteSteps&) = delete;
};
