#include "presets/PresetSystem.h"

#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "core/MenuState.h"
#include "core/Utils.h"
#include "core/XMLParser.h"
#include "platform/Files.h"
#include "graph/NodeMaster.h"
#include "modulation/ModMatrix.h"
#include "platform/CardWriteGate.h"
#include "platform/Log.h"
#include "platform/NameLookup.h"
#include "platform/Paths.h"
#include "presets/CardFiles.h"
#include "presets/PerformanceFolders.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The index a new performance starts with: no presets yet.
const char* const kEmptyIndex = "<?xml version=\"1.0\"?>\n<metadata>\n</metadata>\n\n";
const char* const kPerformancePattern = "^PERF[^.]+.*";
const char* const kPerformanceFolders[] = {"images", "font", "text", "clips", "config"};
constexpr int kPerfFloats = 6;
// How many names a new performance tries where each is taken as it is made (another program on
// the card making performances meanwhile) before it gives up.
constexpr int kNewNameTries = 10;
// The last number a new performance's name may take: a search for a free name ends.
constexpr int kLastPerformanceNumber = 99999;

struct FloatSetter {
    const char* prefix;
    void (Parameters::*apply)(int, const std::string&);
};
const FloatSetter kFloatSetters[] = {
    {"FMODSET_", &Parameters::SetFModMap}, {"FSET_", &Parameters::FSetText},     {"FMIN_", &Parameters::FMinText},
    {"FMAX_", &Parameters::FMaxText},      {"FMODE_", &Parameters::FModeText},   {"FCURVE_", &Parameters::FCurveText},
    {"JSET_", &Parameters::JSetText},
};

bool FilePresent(FileManager* fm, const std::string& file)
{
    return fm && !FileManager::IsMissingPath(file) && fm->FileExists(file);
}

}  // namespace

// =========================================================================== construction

PresetSystem::PresetSystem(const std::string& requested, const std::string& root, NodeMaster* nm, FileManager* fm,
                           MODSet* mods, EventSystem* events, ModMatrix* matrix)
    : NM(nm), FM(fm), MODS(mods), E(events ? events : &::EVENTS), MATRIX(matrix ? matrix : &::MATRIX), path(root)
{
    perfList.SetMatchPattern(kPerformancePattern);
    perfList.ftype = "PERF";
    // A delete or a settings copy cut short by a power cut is finished or undone before any
    // performance is listed or opened.
    PerformanceFolders::Recover(path);
    ScanPerformances();
    scan_perfs = -1;

    std::string chosen = requested.empty() ? std::string("PERF001") : requested;
    const std::vector<std::string> names = PerformanceNames();
    if (!names.empty() && std::find(names.begin(), names.end(), chosen) == names.end())
        chosen = names.front();
    if (FM)
        FM->perfName = chosen;
    std::printf("INFO: %s\n", chosen.c_str());
    std::fflush(stdout);
    Install(std::make_shared<Performance>(chosen, path, this, E, MATRIX));
    LoadPerformancePreset();
    LinkAutoRotationRule();
    // The menu's parameter list reaches whichever performance is open through this source.
    if (E)
        E->SetPerformanceSource(this, [this] {
            TablePerformance t;
            std::shared_ptr<Performance> p = Current();
            if (!p)
                return t;
            t.params = p.get();
            t.fParamCount = p->fMaxParamsCount;
            t.iParamCount = p->iMaxParamsCount;
            t.hold = std::move(p);
            return t;
        });
}

PresetSystem::~PresetSystem()
{
    if (E)
        E->DropPerformanceSource(this);
    if (NM)
        NM->resetAutoRotationOnLoad = nullptr;
    // The forwarding setters reach this object: they go first.
    if (E) {
        for (int i = 0; i < kPerfFloats; ++i)
            for (const FloatSetter& s : kFloatSetters)
                E->AddFunc1Arg(std::string(s.prefix) + "performance_" + std::to_string(i), nullptr, 0);
        for (const std::string& n : setterNames)
            E->AddFunc1Arg(n, nullptr, 0);
    }
    std::lock_guard<std::mutex> lock(pMtx);
    P.reset();
}

std::shared_ptr<Performance> PresetSystem::Current() const
{
    std::lock_guard<std::mutex> lock(pMtx);
    return P;
}

void PresetSystem::Install(std::shared_ptr<Performance> p)
{
    {
        std::lock_guard<std::mutex> lock(pMtx);
        P = std::move(p);
    }
    RegisterForwardingSetters();
}

void PresetSystem::RegisterForwardingSetters()
{
    if (!E)
        return;
    // The performance registered setters bound to itself while it was built; these replace
    // them and outlive any one performance.
    for (int i = 0; i < kPerfFloats; ++i)
        for (const FloatSetter& s : kFloatSetters) {
            auto apply = s.apply;
            E->AddFunc1Arg(std::string(s.prefix) + "performance_" + std::to_string(i),
                           [this, i, apply](const std::string& a) {
                               if (std::shared_ptr<Performance> p = Current())
                                   (p.get()->*apply)(i, a);
                           },
                           0);
        }
    std::shared_ptr<Performance> p = Current();
    if (p) {
        int ints = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(p->paramsMtx);
            ints = p->iMaxParamsCount;
        }
        // Its own name and the name it was built under (the fallback may have renamed it).
        for (const std::string& owner : {p->name, p->builtAs})
            for (int j = 0; j < ints; ++j)
                setterNames.insert("ISET_" + owner + "_" + std::to_string(j));
    }
    for (const std::string& n : setterNames) {
        const int j = std::atoi(n.substr(n.rfind('_') + 1).c_str());
        E->AddFunc1Arg(n,
                       [this, j](const std::string& a) {
                           if (std::shared_ptr<Performance> cur = Current())
                               cur->ISetText(j, a);
                       },
                       0);
    }
}

void PresetSystem::LinkAutoRotationRule()
{
    if (!NM)
        return;
    // The performance's first int parameter: 1 restarts the rotation with every set. The
    // node-set switch may run on the display thread, hence Current().
    NM->resetAutoRotationOnLoad = [this] {
        std::shared_ptr<Performance> p = Current();
        if (!p)
            return false;
        std::lock_guard<std::recursive_mutex> g(p->paramsMtx);
        return !p->iParamsLocalConstants.empty() && p->iParamsLocalConstants[0] == 1;
    };
}

// =========================================================================== catalogue

void PresetSystem::ScanPerformances()
{
    std::lock_guard<std::recursive_mutex> lock(perfList.mtx);
    perfList.fileList.clear();
    perfList.dirCache.clear();
    perfList.refTable.clear();
    perfList.ScanDirs(path);
    // Name order, so that "first" does not depend on the file system.
    perfList.SortFiles();
}

std::vector<std::string> PresetSystem::PerformanceNames() const
{
    std::lock_guard<std::recursive_mutex> lock(perfList.mtx);
    std::vector<std::string> names;
    names.reserve(perfList.fileList.size());
    for (const FILEID& f : perfList.fileList)
        names.push_back(f.name);
    return names;
}

std::string PresetSystem::GenPerformanceName(int from, std::string* why) const
{
    const auto look = [this](int n, std::string* words) {
        const std::string folder = path + "/" + Format("PERF%03d", n);
        bool isFolder = false;
        const NameLookup there = LookUpName(folder, words, &isFolder);
        if (there != NameLookup::Taken || !isFolder)
            return there;
        // A folder without an index is taken again under its name.
        return LookUpName(folder + "/performance.xml", words);
    };
    std::string said;
    const int n = FirstFreeNumber(std::max(from, 1), kLastPerformanceNumber, look, &said);
    if (n == 0 && why)
        *why = !said.empty() ? said : Format("every name up to PERF%03d is taken", kLastPerformanceNumber);
    return n == 0 ? std::string() : Format("PERF%03d", n);
}

int PresetSystem::PerformanceNumber(const std::string& name)
{
    int n = 0;
    return std::sscanf(name.c_str(), "PERF%d", &n) == 1 ? n : 0;
}

std::string PresetSystem::NewPerformance()
{
    // The card check mounts the card again where its mount went; the free number is then
    // looked for on the card itself, never at the bare mount point.
    if (!SDCardExists()) {
        LogWarning("%s: no new performance created", Performance::NoUsableCardRefusal().c_str());
        return std::string();
    }
    if (!CardWriteGate::Begin(path + "/PERF*", "created"))
        return std::string();
    int from = 1;
    for (int tries = 1;; ++tries) {
        std::string why;
        const std::string name = GenPerformanceName(from, &why);
        if (name.empty()) {
            LogWarning("no new performance created: %s", why.c_str());
            return std::string();
        }
        bool taken = false;
        if (MakePerformance(path + "/" + name, &taken)) {
            ScanPerformances();
            return name;
        }
        if (!taken)
            return std::string();
        // Made meanwhile by another writer: the next free number after it.
        from = PerformanceNumber(name) + 1;
        if (tries == kNewNameTries) {
            LogWarning("%s/%s and the names before it were taken as they were made; no new performance",
                       path.c_str(), name.c_str());
            return std::string();
        }
    }
}

bool PresetSystem::MakePerformance(const std::string& folder, bool* taken)
{
    if (!CardWriteGate::Pass(folder, "created"))
        return false;
    // A folder without an index is taken again under its own name; any other is made new.
    std::error_code ec;
    std::string why, failed = folder;
    if (!fs::is_directory(folder, ec) && !MakeNewFolder(folder, taken, &why)) {
        if (*taken)
            return false;
        LogWarning("cannot create the performance folder %s (%s); no new performance", failed.c_str(), why.c_str());
        return false;
    }
    for (const char* sub : kPerformanceFolders) {
        if (!MakeFolders(folder + "/" + sub, &why, &failed)) {
            LogWarning("cannot create the performance folder %s (%s); no new performance", failed.c_str(),
                       why.c_str());
            return false;
        }
    }
    // The index is a new file: one written meanwhile makes the name taken, and stays.
    bool refused = false;
    const std::string index = folder + "/performance.xml";
    if (!CardFiles::WriteNew(index, kEmptyIndex, taken, &refused)) {
        // An index the card gate held back it has named, with why.
        if (!refused && !*taken)
            LogWarning("cannot write the index of the new performance %s; no new performance", folder.c_str());
        return false;
    }
    return true;
}

std::string PresetSystem::FallbackName()
{
    const std::vector<std::string> names = PerformanceNames();
    if (scan_perfs == -1)
        scan_perfs = static_cast<int>(names.size());
    if (scan_perfs <= 0 || scan_perfs > static_cast<int>(names.size())) {
        scan_perfs = 0;
        return std::string();
    }
    --scan_perfs;
    return names[scan_perfs];
}

// =========================================================================== switching

void PresetSystem::LoadPerformance(const std::string& name)
{
    if (!IsPlainName(name)) {
        LogWarning("\"%s\" is not a performance folder name; the performance stays", name.c_str());
        return;
    }
    // The saves the player made in the old performance are written into it first.
    saves.WriteAll();
    // The old performance goes first (it is released once the last thread using it lets go).
    {
        std::shared_ptr<Performance> old;
        std::lock_guard<std::mutex> lock(pMtx);
        old.swap(P);
    }
    if (FM)
        FM->perfName = name;
    Install(std::make_shared<Performance>(name, path, this, E, MATRIX));
    LoadPerformancePreset();
}

void PresetSystem::LoadPerformancePreset()
{
    std::shared_ptr<Performance> p = Current();
    if (!p || !FM)
        return;
    const std::string settings = FM->GetConfigFullPath("perf_preset");
    if (FilePresent(FM, settings)) {
        XMLParser X;
        if (X.LoadFile(settings))
            p->ApplyXMLSettings(X.doc);
        else
            LogWarning("the performance settings %s could not be read; the defaults stay", settings.c_str());
    }

    if (!E || !E->SettingBool("FILTER") || !NM)
        return;
    const std::string filter = FM->GetConfigFullPath("perf_filter");
    if (!FilePresent(FM, filter))
        return;  // the node master keeps its filter
    XMLParser X;
    if (!X.LoadFile(filter)) {
        LogWarning("the node-set filter %s could not be read; the filter stays as it was", filter.c_str());
        return;
    }
    std::vector<std::string> ao, notNodes;
    for (pugi::xml_node n : X.doc.children("AONode"))
        if (pugi::xml_attribute a = n.attribute("name"))
            ao.push_back(a.as_string());
    for (pugi::xml_node n : X.doc.children("NotNode"))
        if (pugi::xml_attribute a = n.attribute("name"))
            notNodes.push_back(a.as_string());
    {
        // The FILTER page shows the states; names the file does not mention keep theirs.
        MenuState& menu = Menu();
        std::lock_guard<std::mutex> lock(menu.FILTER_MTX);
        for (const std::string& n : ao)
            menu.filter_settings[n] = 1;
        for (const std::string& n : notNodes)
            menu.filter_settings[n] = 2;
    }
    {
        std::lock_guard<std::mutex> lock(NM->stateMtx);
        NM->LastAONodes = ao;
        NM->LastNotNodes = notNodes;
    }
    NM->GenNodesetActiveCache(ao, notNodes);
}
