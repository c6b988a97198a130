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

// The index a new performance starts with: no presets yet.
const char* const kEmptyIndex = "<?xml version=\"1.0\"?>\n<metadata>\n</metadata>\n";

bool IsPerformanceName(const std::string& name)
{
    return IsPlainName(name) && name.compare(0, 4, "PERF") == 0;
}

}  // namespace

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
