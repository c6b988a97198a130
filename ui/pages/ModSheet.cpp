// The mod reference sheet: every command bound to the gates, the MIDI notes and the keys of
// the open performance as plain text, "Mods_<performance>_reference.txt" in the card's top
// folder. The sheet is built from lists of its own (the command list on show is left alone)
// and written whole through a temporary file, so a failed write leaves the old sheet.
#include "core/Utils.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "presets/PresetSystem.h"
#include "ui/GUI.h"

std::string GUI::BuildModSheet()
{
    std::string out;
    if (!EVENTS)
        return out;
    for (const char* type : {"GATE", "MIDI", "KB"}) {
        out += Format("Modulation Type: %s\n", type);
        for (const MMListItem& row : EVENTS->GetMMTable(type)) {
            if (row.type == isHeaderMM)
                out += Format("   %s:\n", row.group.c_str());
            else
                out += Format("      %8s %40s %s\n", row.group.c_str(), row.desc.c_str(),
                              row.isState ? "STATE" : "ACTION");
        }
    }
    return out;
}

void GUI::MODMATWriteSheet()
{
    if (IsSavingDisabled("the modulator reference sheet not written"))
        return;
    const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
    if (!P)
        return;
    const std::string file = Format("Mods_%s_reference.txt", P->name.c_str());
    const std::string path = PATHS().onCard(file);
    bool refused = false;
    if (!WriteFileAtomic(path, BuildModSheet(), &refused)) {
        // A refusal the card gate has said, on stderr and the panel.
        if (!refused) {
            LogWarning("cannot write the modulator reference sheet %s", path.c_str());
            WarnSaveFailed(file);
        }
        return;
    }
    QueueMessage({"Modulator reference:", file, "Saved to SDCard!"}, "info");
}
