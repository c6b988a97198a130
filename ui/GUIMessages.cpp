// Messages and questions: queued from any thread, shown by the frame pump one at a time
// (oldest first, each for its kind's time), questions answered on soft keys 2 to 4.
#include "core/SDCardSetup.h"
#include "core/Utils.h"
#include "hardware/PanelHardware.h"
#include "platform/CardWriteGate.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "ui/GUI.h"

#include <atomic>

namespace {

// The menu whose hooks the card's write gate holds (the last one set up).
std::atomic<GUI*> cardGateOwner{nullptr};

}  // namespace

void GUI::DrawMessage(const std::string& page)
{
    std::vector<std::string> lines;
    std::chrono::system_clock::time_point timeout;
    if (CurrentMessage(lines, timeout)) {
        DrawCenteredTextBox(lines, 160, 120, 320, "message_text", "message_background", page == "MAIN" ? 0 : 1);
        if (Now() > timeout)
            EndCurrentMessage();  // drawn in this, its last frame
        return;
    }
    GUIMessage next;
    if (TakeNextMessage(next))
        InvokeMessage(next.lines, next.kind, next.handle);  // drawn from the next frame on
}

// ------------------------------------------------------------------------ questions

void GUI::DrawQuestion(const std::string& page)
{
    if (!currentQuestionActive)
        return;
    std::vector<std::string> lines;
    std::string labels[3];
    {
        std::lock_guard<std::mutex> lock(QUESTION_MTX);
        lines = currentQuestionLines;
        for (int i = 0; i < 3; ++i)
            labels[i] = currentQuestionAnswers[i];
    }
    DrawCenteredTextBox(lines, 160, 120, 300, "question_text", "question_background", page == "MAIN" ? 0 : 1);
    SetColor(0, 0, 0, 0.8f);
    FillRect(0, 240 - bHeight - bOffset, 320, bHeight + bOffset);
    DrawButton(1, labels[0], "question_text", "question_background", 0);
    DrawButton(2, labels[1], "question_text", "question_background", 0);
    if (!labels[2].empty())
        DrawButton(3, labels[2], "question_text", "question_background", 0);
}

// ------------------------------------------------------------------------ saving and the card

int GUI::IsSavingDisabled(const std::string& refused)
{
    if (HW && HW->sdCardExists.load() == 1 && HW->sdCardChanged.load() == 0 && !PLATFORM().CardWriteProtected())
        return 0;
    // Refused before any file is tried, so the gate names none: the journal gets the one line
    // the gate would have given, with the gate's reason for the card as it stands.
    std::string why = CardWriteGate::Refusal(PATHS().sdcard);
    if (why.empty())
        why = "saving is disabled";
    LogWarning("%s: %s", why.c_str(), refused.c_str());
    WarnSavingDisabled();
    return 1;
}

void GUI::WarnSavingDisabled()
{
    if (PLATFORM().CardWriteProtected())
        QueueMessage({"Saving disabled!", "SDCard read-only"}, "warning");
    else
        QueueMessage({"Saving disabled!"}, "warning");
}

void GUI::WarnSaveFailed(const std::string& file)
{
    QueueMessage({"Save failed!", file}, "warning");
}

void GUI::WatchCardWrites()
{
    cardGateOwner = this;
    // Read from any writer's thread: the flags are atomics and QueueMessage takes its lock.
    CardWriteGate::SetSavingDisabledQuery([this] {
        PanelHardware* hw = HW;
        return hw && !(hw->sdCardExists.load() == 1 && hw->sdCardChanged.load() == 0);
    });
    // A refusal is no failed write: stderr has named the file and why.
    // A card whose mount is not there is told so: saving is not disabled, that write was lost.
    CardWriteGate::SetRefusalListener([this](const CardWriteGate::Refused& refused) {
        if (refused.why == CardWriteGate::kNotMounted)
            QueueMessage({"SDCard not mounted", "Not saved!"}, "warning");
        else
            WarnSavingDisabled();
    });
}

bool GUI::CardGateRefuses(const std::string& path)
{
    return !CardWriteGate::Refusal(path).empty();
}

void GUI::UnwatchCardWrites()
{
    GUI* self = this;
    if (!cardGateOwner.compare_exchange_strong(self, nullptr))
        return;
    CardWriteGate::SetSavingDisabledQuery(nullptr);
    CardWriteGate::SetRefusalListener(nullptr);
}

void GUI::WarnNoUsableCard(const char* noCard)
{
    // A card in the slot that could not be used, however it went in, or no card at all. A card
    // that does not mount for the machine's set-up may be a proper one: the format refuses it,
    // so the panel must not send the player there. A card mount could not read is not said to
    // be of the wrong format: the card or its reader may be failing.
    if (!PLATFORM().CardDevicePresent()) {
        QueueMessage({noCard, "SAVE disabled!"}, "warning");
        return;
    }
    const UnusableCard card = UnusableCardNow();
    if (PLATFORM().CardWriteProtected())
        QueueMessage({"SDCard read-only", "SAVE disabled!"}, "warning");
    else if (SDCardMountPending())
        QueueMessage({"SDCard not mounted", "SAVE disabled!"}, "warning");  // the next look mounts it
    else if (card.notMountable)
        QueueMessage({"SDCard not mountable", "SAVE disabled!"}, "warning");
    else if (card.unreadable)
        QueueMessage({"SDCard unreadable", "SAVE disabled!"}, "warning");
    else
        QueueMessage({"SDCard not proper ", "FAT32 SAVE disabled!"}, "warning");
}

void GUI::CheckSDCard()
{
    PanelHardware* hw = HW;
    if (!hw)
        return;
    if (first_pass) {
        if (PLATFORM().CardWriteProtected()) {
            // Read where it holds performances, never written: only the switch mends it.
            QueueMessage({"SDCard read-only", "SAVE disabled!"}, "warning");
        } else if (hw->sdCardExists.load() == 0) {
            WarnNoUsableCard("SDCard Empty");
        }
        first_pass = 0;
    }
    if (hw->sdCardChanged.load() == 0)
        return;
    if (hw->sdCardExists.load() == 0) {
        hw->sdCardChanged = 0;
        hw->sdCardResetCancelled = 0;
        WarnNoUsableCard("SDCard Removed");
    } else if (hw->sdCardResetCancelled.load() == 0) {
        // Saving stays off until the restart; the poll sets the change flag again and that
        // keeps it off, while the cancelled mark stops a second question.
        hw->sdCardChanged = 0;
        hw->sdCardExists = 0;
        hw->sdCardResetCancelled = 1;
        // Warnings still waiting from while the card was out would be drawn over the
        // question, which says the same and more.
        DropQueuedMessages([](const GUIMessage& m) {
            for (const std::string& line : m.lines)
                if (line.find("disabled!") != std::string::npos)
                    return true;
            return false;
        });
        // A card the kernel took as read-only is read by the restart but never written: said
        // before the question, whose answer does not change that.
        if (PLATFORM().CardWriteProtected()) {
            WarnCardReadOnly();
            QueueMessage({"SDCard read-only", "SAVE disabled!"}, "warning");
        }
        InvokeQuestion({"SDCard Inserted, restart", "required to rebuild files,", "cancel will keep saving",
                        "disabled."},
                       "Restart", "Cancel", "SDCARD_Inserted_Rst_Callback");
    }
}
