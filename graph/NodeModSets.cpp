// Node modulation sets: the per-node-set defaults and the per-node override sets held in
// `nodeSetModSets`, applied through the registered setters, captured from the running nodes
// and written back to the user's files.
//
// Captured numbers are kept in memory as the same "%.9g" text the files hold, so a captured
// value applies the same before and after the next start.
#include "graph/NodeMaster.h"

#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "core/Utils.h"
#include "platform/Log.h"

#include <mutex>

namespace {

// Nine significant digits are enough for any finite float to come back exactly when the text is
// parsed as a float; 0.1f, for example, becomes "0.100000001".
std::string F9(float v)
{
    return Format("%.9g", static_cast<double>(v));
}

// Removes the first root-level `element` whose name is `name`; only that one.
void RemoveFirstNamed(pugi::xml_document& doc, const char* element, const std::string& name)
{
    for (pugi::xml_node e : doc.children(element))
        if (name == e.attribute("name").as_string()) {
            // The return straight after the removal is required: the loop's iterator still stands
            // on the removed element, so stepping on from it would touch a destroyed node.
            doc.remove_child(e);
            return;
        }
}

}  // namespace

// Overlays a document on the table instead of replacing it: a later document with the same preset,
// set and node overwrites only the commands it produces. "overrides" documents carry their `n`
// elements at the root, so they are filed under the fixed set name "single_node"; other presets
// group them in `l` elements.
void NodeMaster::BuildNodeModulationSets(XMLParser& X, const std::string& presetName)
{
    auto& preset = nodeSetModSets[presetName];
    if (presetName != "overrides") {
        for (pugi::xml_node l : X.doc.children("l")) {
            const std::string set = l.attribute("name").as_string();
            // The bare subscript creates the entry, so a set without any `n` elements still exists
            // in the preset.
            preset[set];
            for (pugi::xml_node n : l.children("n"))
                ProcessXMLNode(n, presetName, set);
        }
    } else {
        preset["single_node"];
        for (pugi::xml_node n : X.doc.children("n"))
            ProcessXMLNode(n, presetName, "single_node");
    }
}

void NodeMaster::ProcessXMLNode(pugi::xml_node n, const std::string& presetName, const std::string& nodeSetName)
{
    // The mapped name serves as the table key and as part of each command, so later lookups must
    // use that same name.
    const std::string N = GLBMapNames(n.attribute("name").as_string());
    auto& cmds = nodeSetModSets[presetName][nodeSetName][N];
    if (presetName != "overrides") {
        // A missing `ts` leaves an earlier time scale command in place, while a missing `td` below
        // overwrites an earlier one with "0". Override documents skip both, so an override set
        // gains no time commands here.
        if (pugi::xml_attribute ts = n.attribute("ts"))
            cmds["TSSET_" + N] = ts.as_string();
        pugi::xml_attribute td = n.attribute("td");
        cmds["TSMODE_" + N] = td ? td.as_string() : "0";
    }
    // Pairs each attribute with its setter's prefix. For a node named X, an `f` element with i="2"
    // and c="0.5" gives the command "FSET_X_2" with argument "0.5"; absent attributes give no
    // command.
    static const std::pair<const char*, const char*> fAttrs[] = {{"m", "FMODSET_"}, {"c", "FSET_"},  {"mn", "FMIN_"},
                                                                 {"mx", "FMAX_"},   {"md", "FMODE_"}, {"fmap", "FCURVE_"},
                                                                 {"j", "JSET_"}};
    for (pugi::xml_node f : n.children("f")) {
        const std::string i = f.attribute("i").as_string();
        for (const auto& a : fAttrs)
            if (pugi::xml_attribute attr = f.attribute(a.first))
                cmds[std::string(a.second) + N + "_" + i] = attr.as_string();
    }
    for (pugi::xml_node e : n.children("i")) {
        const std::string i = e.attribute("i").as_string();
        if (pugi::xml_attribute c = e.attribute("c"))
            cmds["ISET_" + N + "_" + i] = c.as_string();
    }
}

// Looks up with find at every level, because a subscript would create an empty node entry, and
// OverrideSetExists would then report an override that was never stored.
void NodeMaster::LoadNodeMod(const std::string& presetName, const std::string& nodeSet, const std::string& nodeName)
{
    auto p = nodeSetModSets.find(presetName);
    if (p == nodeSetModSets.end())
        return;
    auto s = p->second.find(nodeSet);
    if (s == p->second.end())
        return;
    auto n = s->second.find(nodeName);
    if (n == s->second.end() || !E)
        return;
    // A copy: a setter may be one that changes the table.
    const std::map<std::string, std::string> cmds = n->second;
    // Commands run in the text order of their names, not in document order: FMAX_ and FMIN_ come
    // before FSET_, and for one node and prefix index 10 comes before index 2.
    for (const auto& kv : cmds)
        E->callFunc(kv.first, kv.second);
}

// =========================================================================== user files

std::string NodeMaster::ConfigPath(const char* configName) const
{
    if (!FM)
        return std::string();
    std::string p = FM->GetConfigFullPath(configName);
    return FileManager::IsMissingPath(p) ? std::string() : p;
}

void NodeMaster::LoadUserDocument(XMLParser& X, const char* configName, bool& loaded)
{
    if (loaded)
        return;
    // Set before the outcome is known, so there is one attempt per document, whether or not a file
    // is found; a later read would replace changes already made in memory.
    loaded = true;
    const std::string path = ConfigPath(configName);
    if (path.empty() || !FM->FileExists(path))
        return;
    if (!X.LoadFile(path)) {
        // Start from nothing; the save keeps the unreadable file aside instead of replacing it.
        X.doc.reset();
        LogWarning("cannot read %s; it is kept aside at the next save", path.c_str());
    }
}

bool NodeMaster::SaveUserDocument(XMLParser& X, const char* configName, const std::string& what)
{
    const std::string path = ConfigPath(configName);
    if (path.empty()) {
        Warn({what + " not saved", std::string("no \"") + configName + "\" file configured"});
        return false;
    }
    bool refused = false;
    if (X.SaveFileKeepBroken(path, &refused) != 1) {
        // A file the card gate held back the gate has named, with why.
        if (!refused)
            Warn({what + " not saved", path});
        return false;
    }
    return true;
}

// =========================================================================== capture

bool NodeMaster::CaptureCurrentNodeModSet()
{
    if (!OnMainThread()) {
        RunOnMain([this] { CaptureCurrentNodeModSet(); });
        return true;
    }
    // The save writes the whole document, so the user's other sets must be read in before this one
    // is replaced, or they would be lost from the file.
    LoadUserDocument(XUserMod, "user_modulators", userModLoaded);
    const std::string setName = CurrentNodeSet();
    RemoveFirstNamed(XUserMod.doc, "l", setName);
    pugi::xml_node l = XUserMod.doc.append_child("l");
    l.append_attribute("name") = setName.c_str();

    // Written over, not cleared: commands of nodes that are not captured this time stay in the
    // table. The file's `l` element, in contrast, is rebuilt from the captured nodes alone.
    auto& set = nodeSetModSets["default"][setName];
    for (const std::string& name : ReturnActiveNodes()) {
        Node* node = GetNode(name);
        if (!node || name == "OUT")
            continue;
        const std::string N = node->nodeName;
        auto& cmds = set[N];
        pugi::xml_node n = l.append_child("n");
        n.append_attribute("name") = N.c_str();
        const std::string ts = F9(node->timeScale.load());
        const std::string td = std::to_string(node->decoupleTime.load());
        n.append_attribute("ts") = ts.c_str();
        n.append_attribute("td") = td.c_str();
        cmds["TSSET_" + N] = ts;
        cmds["TSMODE_" + N] = td;

        // Held for the rest of this node's pass, so its parameters are captured as one consistent
        // state; it is released before the file is written.
        std::lock_guard<std::recursive_mutex> g(node->paramsMtx);
        for (int i = 0; i < node->fMaxParamsCount; ++i) {
            const std::string idx = "_" + std::to_string(i);
            const std::pair<const char*, std::string> attrs[] = {
                {"m", node->fParamsModNames[i]},
                {"c", F9(node->fParamsLocalConstants[i])},
                {"mn", F9(node->fParams_min[i])},
                {"mx", F9(node->fParams_max[i])},
                {"md", std::to_string(node->fParams_mode[i])},
                {"fmap", std::to_string(node->fParams_curve[i])},
                {"j", std::to_string(node->fParamsJoystickMap[i])},
            };
            // Must stay in the same order as `attrs`, since both are indexed by k: k = 1 pairs "c"
            // with "FSET_". The pairs must also match the table in ProcessXMLNode, or a saved file
            // would load differently from the captured state.
            static const char* const commands[] = {"FMODSET_", "FSET_", "FMIN_", "FMAX_", "FMODE_", "FCURVE_", "JSET_"};
            pugi::xml_node f = n.append_child("f");
            f.append_attribute("i") = i;
            for (size_t k = 0; k < 7; ++k) {
                f.append_attribute(attrs[k].first) = attrs[k].second.c_str();
                cmds[commands[k] + N + idx] = attrs[k].second;
            }
        }
        for (int i = 0; i < node->iMaxParamsCount; ++i) {
            pugi::xml_node e = n.append_child("i");
            e.append_attribute("i") = i;
            e.append_attribute("c") = node->iParamsLocalConstants[i];
            cmds["ISET_" + N + "_" + std::to_string(i)] = std::to_string(node->iParamsLocalConstants[i]);
        }
    }
    // The table is already updated here, so a failed save still leaves the captured defaults in
    // effect for this run.
    return SaveUserDocument(XUserMod, "user_modulators", "NODE SET MODULATIONS");
}

// =========================================================================== overrides

int NodeMaster::OverrideSetExists(const Node* n) const
{
    if (!n)
        return 0;
    auto p = nodeSetModSets.find("overrides");
    if (p == nodeSetModSets.end())
        return 0;
    auto s = p->second.find("single_node");
    // An entry counts even when it holds no commands.
    return s != p->second.end() && s->second.count(n->nodeName) ? 1 : 0;
}

// Passes the settings through a temporary document and the normal reader, so the commands in
// memory are built exactly as they would be from a file.
void NodeMaster::ExtractOverrideSetFromCurrent(Node* n)
{
    if (!n)
        return;
    XMLParser record;
    n->WriteXMLNodeSettings(record);
    BuildNodeModulationSets(record, "overrides");
}

bool NodeMaster::SaveOverrideNode(Node* n)
{
    if (!n)
        return false;
    if (!OnMainThread()) {
        // Capturing the bare pointer relies on the nodes living as long as the node master, whose
        // node map does not change after construction.
        RunOnMain([this, n] { SaveOverrideNode(n); });
        return true;
    }
    XMLParser record;
    n->WriteXMLNodeSettings(record);
    // Skipped once the document holds an `n` element, so overrides already in memory are not read
    // over.
    if (!XOverride.doc.child("n"))
        LoadUserDocument(XOverride, "user_overrides", overrideLoaded);
    RemoveFirstNamed(XOverride.doc, "n", n->nodeName);
    // A deep copy is needed because `record` owns its elements and is destroyed on return.
    XOverride.doc.append_copy(record.doc.child("n"));
    const bool saved = SaveUserDocument(XOverride, "user_overrides", "OVERRIDE");
    // Runs whatever the save returned, so the override applies in this run even when the file
    // could not be written.
    ExtractOverrideSetFromCurrent(n);
    return saved;
}

void NodeMaster::LoadOverrideNode(Node* n)
{
    if (n)
        n->LoadModulationSet();
}
