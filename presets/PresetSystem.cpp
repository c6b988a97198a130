#include "presets/PresetSystem.h"

#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "core/Utils.h"
#include "core/XMLParser.h"
#include "graph/NodeMaster.h"
#include "graph/OutputNode.h"
#include "modulation/MODS.h"
#include "modulation/ModMatrix.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char* const kFloatSetterPrefixes[] = {"FMODSET_", "FSET_", "FMIN_", "FMAX_", "FMODE_", "FCURVE_", "JSET_"};
constexpr int kFloatParams = 6;
constexpr int kIntParams = 6;

// The index a new performance starts with: no presets yet.
const char* const kEmptyIndex = "<?xml version=\"1.0\"?>\n<metadata>\n</metadata>\n";

bool IsPerformanceName(const std::string& name)
{
    return IsPlainName(name) && name.compare(0, 4, "PERF") == 0;
}

}  // namespace

// =========================================================================== Performance

Performance::Performance(const std::string& perfName, const std::string& root, PresetSystem* ps, EventSystem* events,
                         ModMatrix* matrix)
    : Parameters(matrix ? matrix : &::MATRIX), name(perfName), path(root), PS(ps)
{
    E = events ? events : &::EVENTS;
    joystick_x = MATRIX->GetModPointer("X JSTICK");
    joystick_y = MATRIX->GetModPointer("Y JSTICK");

    InitFParams(kFloatParams, "performance");
    {
        std::lock_guard<std::recursive_mutex> lock(paramsMtx);
        for (int i = 0; i < kFloatParams; ++i) {
            const float def = i == 5 ? 0.75f : 0.0f;
            fParamsNames[i] = i == 5 ? std::string("C LUM Slew") : Format("CV%d Slew", i + 1);
            fParams_system_default[i] = def;
            fParamsLocalConstants[i] = def;
            local_fParams[i] = def;
        }
    }
    for (int j = 0; j < kIntParams; ++j) {
        const std::string label = j == 0 ? std::string("Load Resets 3D autoRot") : Format("CV%d Slew State", j);
        const int index = AddIParams(label, name);
        AddIParamsEnumSetting(index, "Off");
        AddIParamsEnumSetting(index, "On");
    }

    fade = 0;
    fadeDir = 0;
    fadeP = -1;
    fadeSkip = 1;

    addEventFunc("PERF", "ACTIONS", "ResetTime", "SYSTEM_ResetTime", "Reset Time");
    addEventFunc("PERF", "ACTIONS", "ResetMIDI", "SYSTEM_ResetMIDI", "Reset MIDI CC/Note");
    for (int b = 0; b < 4; ++b)
        addEventFunc("PERF", "ACTIONS", Format("Bank%d", b + 1), Format("PRESET_Grid %d", b), Format("BANK %d", b + 1));
    addEventFunc("PERF", "ACTIONS", "PBank", "PRESET_Grid P", "Prev BANK");
    addEventFunc("PERF", "ACTIONS", "NBank", "PRESET_Grid N", "Next BANK");
    for (int k = 1; k <= 16; ++k)
        addEventFunc("PERF", "ACTIONS", Format("Preset%d", k), Format("PRESET_Load %d", k - 1),
                     Format("Load PRESET %d", k));
    addEventFunc("PERF", "ACTIONS", "PresetP", "PRESET_Load P", "Prev PRESET");
    addEventFunc("PERF", "ACTIONS", "PresetN", "PRESET_Load N", "Next PRESET");

    LoadPerformance();
    unsavedChanges = 0;
}

Performance::~Performance()
{
    if (!E)
        return;
    for (int i = 0; i < kFloatParams; ++i)
        for (const char* prefix : kFloatSetterPrefixes)
            E->AddFunc1Arg(prefix + paramsOwner + "_" + std::to_string(i), nullptr, 0);
    for (int j = 0; j < kIntParams; ++j)
        E->AddFunc1Arg("ISET_" + name + "_" + std::to_string(j), nullptr, 0);
}

int Performance::LoadPerformance()
{
    // Slot names from the index; a missing or unreadable index gives 64 empty slots.
    std::vector<std::string> names;
    XMLParser index;
    const std::string indexPath = path + "/" + name + "/performance.xml";
    std::error_code ec;
    if (fs::exists(indexPath, ec)) {
        if (index.LoadFile(indexPath)) {
            for (pugi::xml_node p : index.doc.children("p"))
                names.push_back(p.attribute("name").as_string());
        } else {
            LogWarning("the performance index %s could not be read; its presets are not listed", indexPath.c_str());
        }
    }
    if (names.size() < static_cast<size_t>(kPresetSlots))
        names.resize(kPresetSlots);
    {
        std::lock_guard<std::mutex> lock(presetMtx);
        presetNames.swap(names);
    }

    // The performance's own configuration over the defaults.
    FileManager* fm = PS ? PS->FM : nullptr;
    if (fm) {
        const std::string eventMap = fm->GetConfigFullPath("user_eventmap");
        if (!FileManager::IsMissingPath(eventMap) && fm->FileExists(eventMap)) {
            E->ClearUserSettings();
            E->LoadSettings(eventMap);
        }
        // The output node's macros: the knob parameters lose their sources, then the
        // performance's macro settings apply when it has its own.
        if (OutputNode* out = PS->NM ? dynamic_cast<OutputNode*>(PS->NM->outNode) : nullptr) {
            for (int i = 0; i < 3 && i < out->fMaxParamsCount; ++i)
                out->SetFModMap(i, "None");
            const std::string macros = fm->GetConfigFullPath("user_macros");
            if (!FileManager::IsMissingPath(macros) && fm->FileExists(macros))
                out->LoadMacros(macros);
        }
        const std::string modmat = fm->GetConfigFullPath("user_modmat");
        if (!FileManager::IsMissingPath(modmat) && fm->FileExists(modmat))
            MATRIX->LoadModMat(modmat);
    }
    return 0;
}

void Performance::LoadPreset(int index)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(PresetCount()) || PresetName(index).empty())
        return;
    const int fadeFrames = E->SettingInt("FADE");
    if (fadeSkip.load() == 0 && E->SettingBool("FADEP") && fadeFrames != 0) {
        fadeP = index;
        fadeDir = 1;
        return;
    }
    fade = 0;
    fadeDir = 0;
    LoadPresetLoadFiles(index);
}

void Performance::LoadPresetLoadFiles(int index)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(PresetCount()))
        return;
    // Thin: the preset's node records and modulator settings are applied here once the preset
    // documents are read; what always follows a load runs already.
    if (PS && PS->MODS)
        PS->MODS->ResetNonfreeLFOs();
}

void Performance::Render()
{
    GenerateLocalParams();
}

std::string Performance::PresetName(int index) const
{
    std::lock_guard<std::mutex> lock(presetMtx);
    if (index < 0 || static_cast<size_t>(index) >= presetNames.size())
        return std::string();
    return presetNames[index];
}

int Performance::PresetCount() const
{
    std::lock_guard<std::mutex> lock(presetMtx);
    return static_cast<int>(presetNames.size());
}

float Performance::CVSlew(int i) const
{
    std::lock_guard<std::recursive_mutex> lock(paramsMtx);
    return i >= 0 && i < 5 && i < static_cast<int>(local_fParams.size()) ? local_fParams[i] : 0.0f;
}

int Performance::CVSlewState(int i) const
{
    std::lock_guard<std::recursive_mutex> lock(paramsMtx);
    const int j = i + 1;
    return i >= 0 && i < 5 && j < static_cast<int>(local_iParams.size()) ? local_iParams[j] : 0;
}

float Performance::CLumSlew() const
{
    std::lock_guard<std::recursive_mutex> lock(paramsMtx);
    return local_fParams.size() > 5 ? local_fParams[5] : 0.75f;
}

// =========================================================================== PresetSystem

PresetSystem::PresetSystem(const std::string& perfName, const std::string& perfPath, NodeMaster* nm, FileManager* fm,
                           MODSet* mods, EventSystem* events, ModMatrix* matrix)
    : NM(nm), FM(fm), MODS(mods), E(events ? events : &::EVENTS), MATRIX(matrix ? matrix : &::MATRIX),
      perfRoot(perfPath)
{
    const std::string wanted = perfName.empty() ? std::string("PERF001") : perfName;
    ScanPerformances();
    std::string chosen = wanted;
    if (std::find(performances.begin(), performances.end(), wanted) == performances.end()) {
        if (!performances.empty()) {
            chosen = performances.front();
        } else if (std::error_code ec; fs::is_directory(perfRoot, ec) && CreatePerformanceFolders(wanted)) {
            ScanPerformances();
        }
    }
    OpenPerformance(chosen);
    LinkAutoRotationRule();
}

PresetSystem::~PresetSystem()
{
    if (NM)
        NM->resetAutoRotationOnLoad = nullptr;
    P.reset();
}

void PresetSystem::LinkAutoRotationRule()
{
    if (!NM)
        return;
    // The performance's first local int parameter: 1 restarts the rotation with every set.
    NM->resetAutoRotationOnLoad = [this] {
        if (!P)
            return false;
        std::lock_guard<std::recursive_mutex> g(P->paramsMtx);
        return !P->iParamsLocalConstants.empty() && P->iParamsLocalConstants[0] == 1;
    };
}

void PresetSystem::ScanPerformances()
{
    performances.clear();
    std::error_code ec;
    if (perfRoot.empty() || !fs::is_directory(perfRoot, ec))
        return;
    for (fs::directory_iterator it(perfRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (IsPerformanceName(n) && it->is_directory(ec))
            performances.push_back(n);
    }
    std::sort(performances.begin(), performances.end());
}

bool PresetSystem::CreatePerformanceFolders(const std::string& name)
{
    if (!IsPerformanceName(name)) {
        LogWarning("\"%s\" is not a performance name; nothing created", name.c_str());
        return false;
    }
    const std::string folder = perfRoot + "/" + name;
    std::error_code ec;
    for (const char* sub : {"images", "font", "text", "clips", "config"}) {
        fs::create_directories(folder + "/" + sub, ec);
        if (ec) {
            LogWarning("cannot create the performance folder %s/%s: %s", folder.c_str(), sub, ec.message().c_str());
            return false;
        }
    }
    const std::string index = folder + "/performance.xml";
    if (!fs::exists(index, ec) && !WriteFileAtomic(index, kEmptyIndex)) {
        LogWarning("cannot write the performance index %s", index.c_str());
        return false;
    }
    return true;
}

void PresetSystem::OpenPerformance(const std::string& name)
{
    if (FM)
        FM->perfName = name;
    std::printf("INFO: %s\n", name.c_str());
    std::fflush(stdout);
    P.reset();
    P = std::make_unique<Performance>(name, perfRoot, this, E, MATRIX);
    LoadPerformancePreset();
}

void PresetSystem::LoadPerformancePreset()
{
    if (!FM || !NM)
        return;
    const std::string filter = FM->GetConfigFullPath("perf_filter");
    if (FileManager::IsMissingPath(filter) || !FM->FileExists(filter))
        return;
    XMLParser X;
    if (!X.LoadFile(filter)) {
        LogWarning("the node-set filter %s could not be read; no filter applied", filter.c_str());
        return;
    }
    std::vector<std::string> ao, notNodes;
    for (pugi::xml_node n : X.doc.children("AONode"))
        ao.push_back(n.attribute("name").as_string());
    for (pugi::xml_node n : X.doc.children("NotNode"))
        notNodes.push_back(n.attribute("name").as_string());
    {
        std::lock_guard<std::mutex> lock(NM->stateMtx);
        NM->LastAONodes = ao;
        NM->LastNotNodes = notNodes;
    }
    NM->GenNodesetActiveCache(ao, notNodes);
}
