// The performance's configuration files in its "config" folder: the user event map, the macro
// settings, the mod-matrix assignments, the node-set filter and the performance's own
// parameter settings. Each file is found through its configuration name, whose location
// holds "[PERF]" for the open performance.
#include "presets/Performance.h"

#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "core/Utils.h"
#include "graph/NodeMaster.h"
#include "graph/OutputNode.h"
#include "modulation/ModMatrix.h"
#include "platform/CardWriteGate.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "presets/CardFiles.h"
#include "presets/PresetSystem.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Nine significant digits are enough for any float to read back as exactly the same value. The six
// digits of a plain "%g" are not: 16777215 would be written as 1.67772e+07 and come back as
// 16777200, while here it stays 16777215.
std::string FloatText9(float v)
{
    return Format("%.9g", static_cast<double>(v));
}

}  // namespace

// =========================================================================== saving

int Performance::UpdatePerformance()
{
    // Leaving before any part is tried keeps every change flag as it is, so a later call with a
    // usable card still knows what to write.
    if (!SDCardExists()) {
        LogWarning("%s: performance %s not saved", NoUsableCardRefusal().c_str(), name.c_str());
        return 0;
    }
    // Each file below is refused and named on a card the program may not change.
    if (CardWriteGate::Refusal(Folder()).empty())
        MakeFolders(Folder());
    // The result starts at 1 and can only drop to 0, so a part that fails does not stop the ones
    // after it from being written.
    int ok = 1;
    // A flag is cleared only when its file was written, so an unsaved part stays marked.
    auto part = [&](PerfChangedFlag flag, int (Performance::*save)(const std::string&)) {
        // A part without changes writes no file and leaves the result alone; it does not count as
        // a failure.
        if (!CheckChanged(flag))
            return;
        // The empty location makes the saver look up the file of its own configuration name in
        // ConfigTarget.
        if ((this->*save)(std::string()))
            ClearChanged(flag);
        else
            ok = 0;
    };
    part(PerfEvents, &Performance::SaveEvents);
    part(PerfMacros, &Performance::SaveMacros);
    part(PerfModMatrix, &Performance::SaveModMatrix);
    // With FILTER off a changed filter keeps its flag and does not lower the result, so it is
    // written by the first call made after FILTER is switched on.
    if (E->SettingBool("FILTER"))
        part(PerfFilter, &Performance::SaveFilter);

    // The settings have no change flag, so they are written on every call that gets past the card
    // check, even when no flag was set.
    XMLParser X;
    WriteXMLSettings(X.doc);
    const std::string file = ConfigTarget("perf_preset", std::string());
    if (file.empty() || !SaveConfigDocument(X, file, "performance settings"))
        ok = 0;
    return ok;
}

// A given location is returned as it stands, without a lookup. An empty result has already been
// warned about, so callers only test for it and give up without a second message.
std::string Performance::ConfigTarget(const char* configName, const std::string& location) const
{
    if (!location.empty())
        return location;
    FileManager* fm = PS ? PS->FM : nullptr;
    const std::string file = fm ? fm->GetConfigFullPath(configName) : std::string();
    if (FileManager::IsMissingPath(file)) {
        LogWarning("no location for \"%s\" in file_reference.xml; not saved", configName);
        return std::string();
    }
    return file;
}

int Performance::SaveConfigDocument(XMLParser& X, const std::string& file, const char* what)
{
    // The folder of the file itself, wherever its location puts it.
    const fs::path parent = fs::path(file).parent_path();
    // Asked before any folder is made, so a path the gate holds back leaves no new folder behind.
    // CardFiles::Save is still called in that case, because it is what reports the refusal through
    // `refused`.
    const bool mayMake = CardWriteGate::Refusal(file).empty();
    bool refused = false;
    // A failed MakeFolders skips the save and leaves `refused` false, so the warning below covers
    // both a folder that cannot be made and a file that cannot be written.
    if ((mayMake && !MakeFolders(parent.string())) || !CardFiles::Save(X, file, &refused)) {
        // A file the card gate held back it has named, with why.
        if (!refused)
            LogWarning("cannot write the %s %s", what, file.c_str());
        return 0;
    }
    return 1;
}

int Performance::SaveEvents(const std::string& location)
{
    const std::string file = ConfigTarget("user_eventmap", location);
    if (file.empty())
        return 0;
    XMLParser X;
    pugi::xml_node root = X.doc.append_child("event_map");
    {
        // The tables are held only while the document is built; the block ends before the card
        // write, so slow file access never keeps other users of the tables waiting.
        std::lock_guard<std::mutex> lock(E->TABLE_MTX);
        // The kinds in name order: "gate", "keyboard", "midi".
        for (const auto& kind : E->event_reference) {
            const EventSystem::BindingTable& table = *kind.second;
            for (size_t index = 0; index < table[0].size(); ++index)
                for (int detect = 0; detect < 2; ++detect) {
                    // Empty bindings are left out, which is why each element carries its own index
                    // and detect value: its position in the file says nothing about its place in
                    // the table.
                    if (index >= table[detect].size() || table[detect][index].empty())
                        continue;
                    std::string text;
                    // Commands are joined by commas with none in front: "a" and "b" become "a,b".
                    for (const std::string& cmd : table[detect][index])
                        text += (text.empty() ? "" : ",") + cmd;
                    pugi::xml_node m = root.append_child("map");
                    m.append_attribute("type") = kind.first.c_str();
                    m.append_attribute("index") = static_cast<int>(index);
                    m.append_attribute("detect") = detect;
                    m.text() = text.c_str();
                }
        }
    }
    return SaveConfigDocument(X, file, "event map");
}

int Performance::SaveMacros(const std::string& location)
{
    const std::string file = ConfigTarget("user_macros", location);
    // One null result covers a missing preset system, a missing node master and an output node
    // that is unset or of another type.
    OutputNode* out = PS && PS->NM ? dynamic_cast<OutputNode*>(PS->NM->outNode) : nullptr;
    if (file.empty())
        return 0;
    if (!out) {
        LogWarning("no output node: the macro settings are not saved");
        return 0;
    }
    XMLParser X;
    for (int i = 0; i < 3; ++i) {
        pugi::xml_node m = X.doc.append_child("macro_config");
        m.append_attribute("index") = i;
        m.append_attribute("setting") = out->MacroSlotName(i).c_str();
    }
    // The node's own settings go into the same document, after the three macro_config elements.
    out->WriteXMLNodeSettings(X);
    return SaveConfigDocument(X, file, "macro settings");
}

int Performance::SaveModMatrix(const std::string& location)
{
    const std::string file = ConfigTarget("user_modmat", location);
    if (file.empty())
        return 0;
    XMLParser X;
    {
        // Held just while the list is walked and released before the file is written.
        std::lock_guard<std::mutex> lock(CC_MTX);
        for (const ModMatValItem& item : MATRIX->modSrcValDispList) {
            pugi::xml_node m = X.doc.append_child("mod_source");
            m.append_attribute("modName") = item.modName.c_str();
            m.append_attribute("modValName") = item.modValName.c_str();
            m.append_attribute("currentValue") = item.currentValue;
        }
    }
    return SaveConfigDocument(X, file, "mod-matrix assignments");
}

int Performance::SaveFilter(const std::string& location)
{
    const std::string file = ConfigTarget("perf_filter", location);
    NodeMaster* nm = PS ? PS->NM : nullptr;
    if (file.empty())
        return 0;
    std::vector<std::string> ao, notNodes;
    // Without a node master both lists stay empty, and the file is still written, with no
    // elements.
    if (nm) {
        // Both lists are copied under one lock so they belong to the same filter state; the
        // document and the card write then work from the copies.
        std::lock_guard<std::mutex> lock(nm->stateMtx);
        ao = nm->LastAONodes;
        notNodes = nm->LastNotNodes;
    }
    XMLParser X;
    for (const std::string& n : ao)
        X.doc.append_child("AONode").append_attribute("name") = n.c_str();
    for (const std::string& n : notNodes)
        X.doc.append_child("NotNode").append_attribute("name") = n.c_str();
    return SaveConfigDocument(X, file, "node-set filter");
}

void Performance::WriteXMLSettings(pugi::xml_document& doc) const
{
    // One lock spans both loops, so the float and int values written come from the same moment.
    std::lock_guard<std::recursive_mutex> lock(paramsMtx);
    for (int i = 0; i < fMaxParamsCount; ++i) {
        pugi::xml_node f = doc.append_child("f");
        f.append_attribute("i") = i;
        f.append_attribute("c") = FloatText9(fParamsLocalConstants[i]).c_str();
        f.append_attribute("mn") = FloatText9(fParams_min[i]).c_str();
        f.append_attribute("mx") = FloatText9(fParams_max[i]).c_str();
        f.append_attribute("md") = fParams_mode[i];
        f.append_attribute("m") = fParamsModNames[i].c_str();
        f.append_attribute("j") = fParamsJoystickMap[i];
        f.append_attribute("fmap") = fParams_curve[i];
    }
    for (int j = 0; j < iMaxParamsCount; ++j) {
        pugi::xml_node e = doc.append_child("i");
        e.append_attribute("i") = j;
        e.append_attribute("c") = iParamsLocalConstants[j];
    }
}

// =========================================================================== reading

void Performance::ApplyXMLSettings(const pugi::xml_document& doc)
{
    // The mutex is recursive, so a setter called below may take it again on this thread without
    // blocking.
    std::lock_guard<std::recursive_mutex> lock(paramsMtx);
    for (pugi::xml_node f : doc.children("f")) {
        int i = -1;
        // The parameter is found by the `i` attribute and not by element order, so elements may be
        // missing or rearranged.
        if (!ParseLeadingInt(f.attribute("i").value(), i) || i < 0 || i >= fMaxParamsCount) {
            LogWarning("performance settings: no float parameter \"%s\"; skipped", f.attribute("i").value());
            continue;
        }
        // Each attribute is applied only when present; a missing one leaves the parameter's
        // current value, so a partial file changes just what it names.
        if (pugi::xml_attribute a = f.attribute("c"))
            FSetText(i, a.value());
        if (pugi::xml_attribute a = f.attribute("m"))
            SetFModMap(i, a.value());  // an unknown source warns and stays "None"
        if (pugi::xml_attribute a = f.attribute("mn"))
            FMinText(i, a.value());
        if (pugi::xml_attribute a = f.attribute("mx"))
            FMaxText(i, a.value());
        if (pugi::xml_attribute a = f.attribute("md"))
            FModeText(i, a.value());
        if (pugi::xml_attribute a = f.attribute("fmap"))
            FCurveText(i, a.value());
        if (pugi::xml_attribute a = f.attribute("j"))
            JSetText(i, a.value());
    }
    for (pugi::xml_node e : doc.children("i")) {
        pugi::xml_attribute c = e.attribute("c");
        if (!c)
            continue;
        int j = -1, value = 0;
        if (!ParseLeadingInt(e.attribute("i").value(), j) || j < 0 || j >= iMaxParamsCount) {
            LogWarning("performance settings: no int parameter \"%s\"; skipped", e.attribute("i").value());
            continue;
        }
        if (!ParseLeadingInt(c.value(), value))
            value = 0;
        // The cast turns a negative value into a very large one, so a single comparison rejects
        // both ends. With three choices, 2 is kept, while 3 and -1 become 0.
        iParamsLocalConstants[j] = static_cast<unsigned>(value) < iParamsEnums[j].size() ? value : 0;
    }
}
