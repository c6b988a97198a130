#include "presets/Performance.h"

#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "core/GL.h"
#include "core/Utils.h"
#include "graph/NodeMaster.h"
#include "graph/OutputNode.h"
#include "modulation/MODS.h"
#include "modulation/ModMatrix.h"
#include "nodes/ImgNode.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/NameLookup.h"
#include "presets/PresetSystem.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char* const kFloatSetterPrefixes[] = {"FMODSET_", "FSET_", "FMIN_", "FMAX_", "FMODE_", "FCURVE_", "JSET_"};
constexpr int kFloatParams = 6;
constexpr int kIntParams = 6;
const char kBase64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A whole-number attribute; false when absent or not a number.
bool IntAttr(pugi::xml_node n, const char* attr, int& out)
{
    pugi::xml_attribute a = n.attribute(attr);
    return a && Parameters::ParseLeadingInt(a.value(), out);
}

}  // namespace

std::function<int(Node&, int, const std::string&)> Performance::imageFolderHook = [](Node& node, int index,
                                                                                     const std::string& choice) {
    if (ImgNode* img = dynamic_cast<ImgNode*>(&node))
        return img->ChangeDirTo(index, choice);
    // Another node with a setting stored by text: the choice by its label.
    std::lock_guard<std::recursive_mutex> lock(node.paramsMtx);
    if (index < 0 || index >= node.iMaxParamsCount)
        return 0;
    const auto& labels = node.iParamsEnums[index];
    for (size_t k = 0; k < labels.size(); ++k)
        if (labels[k] == choice)
            return static_cast<int>(k);
    return 0;
};

bool Performance::IsPlainStem(const std::string& stem)
{
    // One plain path component: anything else (a folder, "..", a path) would read or remove
    // a file outside the performance folder.
    return !stem.empty() && stem != "." && stem != ".." && stem.find('/') == std::string::npos &&
           stem.find('\\') == std::string::npos && stem.find('\0') == std::string::npos;
}

bool Performance::SameStem(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y))
            return false;
    }
    return true;
}

bool Performance::IsPresetStem(const std::string& stem)
{
    // The index and the configuration files share the folder (older cards keep the
    // configuration at its top level): a slot naming one of them must never write or remove it.
    static const char* const kReserved[] = {"performance", "user_eventmap", "user_default_macros",
                                            "user_modmat", "perf_filter",   "perf_preset"};
    if (!IsPlainStem(stem))
        return false;
    for (const char* r : kReserved)
        if (SameStem(stem, r))
            return false;
    return true;
}

// =========================================================================== construction

Performance::Performance(const std::string& perfName, const std::string& root, PresetSystem* ps, EventSystem* events,
                         ModMatrix* matrix)
    : Parameters(matrix ? matrix : &::MATRIX), name(perfName), path(root), builtAs(perfName), PS(ps)
{
    EventSystem* const registry = events ? events : &::EVENTS;
    // With a preset system the setters are the system's forwarders, which reach whichever
    // performance is open: this object registers none bound to itself (a binding could still
    // be running one after a switch released it), only their descriptions below.
    E = PS ? nullptr : registry;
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
    E = registry;
    if (PS) {
        static const struct {
            const char *prefix, *funcClass, *shortPrefix, *description;
        } kSetters[] = {
            {"FMODSET_", "MODMAPPING", "FMOD_", "Sets CV mod source"},
            {"FSET_", "FLOATSET", "FSET_", "Sets float parameter default value"},
            {"FMIN_", "FLOATMIN", "FMIN_", "Sets float parameter min value"},
            {"FMAX_", "FLOATMAX", "FMAX_", "Sets float parameter max value"},
            {"FMODE_", "FLOATMODE", "FMODE_", "Sets float parameter mode"},
            {"FCURVE_", "FLOATCURVE", "FCURVE_", "Sets float curve mapping"},
            {"JSET_", "JOYSTICKSET", "JSET_", "Sets joystick mapping"},
        };
        for (int i = 0; i < kFloatParams; ++i)
            for (const auto& row : kSetters)
                addEventFunc(paramsOwner, row.funcClass, row.shortPrefix + std::to_string(i),
                             row.prefix + paramsOwner + "_" + std::to_string(i), row.description);
        for (int j = 0; j < kIntParams; ++j)
            addEventFunc(name, "INTSET", "ISET_" + std::to_string(j), "ISET_" + name + "_" + std::to_string(j),
                         "Sets int parameter local value");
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
    // With a preset system the setters forward to whichever performance is open.
    if (!E || PS)
        return;
    for (int i = 0; i < kFloatParams; ++i)
        for (const char* prefix : kFloatSetterPrefixes)
            E->AddFunc1Arg(prefix + paramsOwner + "_" + std::to_string(i), nullptr, 0);
    for (int j = 0; j < kIntParams; ++j)
        E->AddFunc1Arg("ISET_" + name + "_" + std::to_string(j), nullptr, 0);
}

// =========================================================================== opening

std::shared_ptr<Preset> Performance::ReadPresetFile(const std::string& stem, const std::string& file)
{
    auto rec = std::make_shared<Preset>();
    rec->name = stem;
    bool missing = false;
    const std::string cannot = CannotReadReason(file, &missing);
    if (missing) {
        LogWarning("the preset file %s is missing; its slot stays without settings", file.c_str());
        return rec;
    }
    if (!cannot.empty()) {
        // Never handed to the parser: a FIFO would wait for a writer, a device may act on
        // being opened.
        if (cannot == kNotARegularFile)
            LogWarning("the preset file %s is not a regular file; its slot stays without settings", file.c_str());
        else
            LogWarning("the preset file %s could not be read (%s); its slot stays without settings", file.c_str(),
                       cannot.c_str());
        return rec;
    }
    if (!rec->XML.LoadFile(file)) {
        LogWarning("the preset file %s could not be read; its slot stays without settings", file.c_str());
        rec->XML.doc.reset();
        return rec;
    }
    const std::vector<uint8_t> thumb = base64_decode(rec->XML.doc.child("img").text().as_string());
    std::copy_n(thumb.begin(), std::min(thumb.size(), rec->img.size()), rec->img.begin());
    rec->extractSpecialTypeForDisplay();
    return rec;
}

void Performance::WarnUnlistedPresets(const std::vector<std::shared_ptr<Preset>>& slots,
                                      const std::vector<std::string>& unread) const
{
    // A save into an empty slot writes its file before the index: a power cut or a failed
    // index write between the two leaves a whole preset that no slot names. It is named here,
    // never taken into a slot on its own (the slot it was saved into may hold something else
    // by now) and never removed: the player decides, and a later save takes another name.
    const auto named = [&](const std::string& stem) {
        for (const auto& rec : slots)
            if (rec && SameStem(rec->name, stem))
                return true;
        for (const std::string& other : unread)
            if (SameStem(other, stem))
                return true;
        return false;
    };
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(Folder(), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kindEc;
        const std::string file = it->path().filename().string();
        if (it->is_regular_file(kindEc) && SavedPresetFile(file) && !named(file.substr(0, file.size() - 4)))
            files.push_back(file);
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files)
        LogWarning("the preset file %s/%s is in no slot of the performance index; it stays on the card as it is",
                   Folder().c_str(), file.c_str());
}

bool Performance::SavedPresetFile(const std::string& file)
{
    // "PRESET<n>.xml", in any case as the card's FAT matches names.
    if (file.size() < 11 || !SameStem(file.substr(0, 6), "PRESET") || !SameStem(file.substr(file.size() - 4), ".xml"))
        return false;
    const std::string digits = file.substr(6, file.size() - 10);
    return digits.find_first_not_of("0123456789") == std::string::npos;
}

bool Performance::OpenIndex()
{
    // The slots from the index; a missing or unreadable index gives 64 empty slots.
    std::vector<std::shared_ptr<Preset>> slots;
    const std::string folder = Folder();
    const std::string indexPath = folder + "/performance.xml";
    std::vector<std::string> unread;
    XML.doc.reset();
    readFromCard = SDCardInsertion();
    readFromUsableCard = SDCardExists() != 0;
    RemoveCutWrites();
    bool read = false;
    std::error_code ec;
    if (fs::exists(indexPath, ec)) {
        if (XML.LoadFile(indexPath)) {
            read = true;
            for (pugi::xml_node p : XML.doc.children("p")) {
                const std::string stem = p.attribute("name").as_string();
                if (slots.size() >= static_cast<size_t>(kPresetSlots)) {
                    // The grid shows no more; each opened slot costs a document and a thumbnail.
                    unread.push_back(stem);
                } else if (stem.empty()) {
                    slots.push_back(std::make_shared<Preset>());
                } else if (!IsPresetStem(stem)) {
                    // The slot keeps the name (the index is written back as it was read) but no
                    // file outside the performance folder, nor the index or a configuration
                    // file, is ever read as a preset.
                    LogWarning("the performance index %s names \"%s\", which is not a preset file name; skipped",
                               indexPath.c_str(), stem.c_str());
                    auto rec = std::make_shared<Preset>();
                    rec->name = stem;
                    slots.push_back(rec);
                } else {
                    slots.push_back(ReadPresetFile(stem, folder + "/" + stem + ".xml"));
                }
            }
            if (!unread.empty())
                LogWarning("the performance index %s names %zu slots; the %d the banks hold are opened, the other %zu "
                           "stay in the file",
                           indexPath.c_str(), slots.size() + unread.size(), kPresetSlots, unread.size());
            WarnUnlistedPresets(slots, unread);
        } else {
            XML.doc.reset();
            LogWarning("the performance index %s could not be read; its presets are not listed", indexPath.c_str());
        }
    } else if (ec && readFromUsableCard) {
        // Not missing: the card would not say whether it is there. (A card the program cannot
        // use has had its line.)
        LogWarning("the performance index %s could not be looked up (%s); its presets are not listed",
                   indexPath.c_str(), ec.message().c_str());
    }
    while (slots.size() < static_cast<size_t>(kPresetSlots))
        slots.push_back(std::make_shared<Preset>());
    {
        std::lock_guard<std::mutex> lock(presetsMtx);
        presets.swap(slots);
        unreadSlots.swap(unread);
    }
    return read;
}

void Performance::ApplyConfigFiles()
{
    FileManager* fm = PS ? PS->FM : nullptr;
    if (!fm)
        return;
    auto present = [fm](const std::string& file) {
        return !FileManager::IsMissingPath(file) && fm->FileExists(file);
    };
    // The user's bindings replace the ones in force only when the file parses.
    const std::string eventMap = fm->GetConfigFullPath("user_eventmap");
    if (present(eventMap)) {
        XMLParser probe;
        if (probe.LoadFile(eventMap)) {
            E->ClearUserSettings();
            E->LoadSettings(eventMap);
        } else {
            LogWarning("the event map %s could not be read; the bindings in force stay", eventMap.c_str());
        }
    }
    // The output node's macros: the knob parameters lose their sources, then the
    // performance's macro settings apply when it has its own.
    if (OutputNode* out = PS->NM ? dynamic_cast<OutputNode*>(PS->NM->outNode) : nullptr) {
        for (int i = 0; i < 3 && i < out->fMaxParamsCount; ++i)
            out->SetFModMap(i, "None");
        const std::string macros = fm->GetConfigFullPath("user_macros");
        if (present(macros))
            out->LoadMacros(macros);
    }
    const std::string modmat = fm->GetConfigFullPath("user_modmat");
    if (present(modmat))
        MATRIX->LoadModMat(modmat);
}

int Performance::LoadPerformance()
{
    for (;;) {
        const bool indexRead = OpenIndex();
        ApplyConfigFiles();
        if (indexRead || !PS || !SDCardExists())
            return 0;
        // No readable index on a present card: the other listed performances, last first.
        const std::string next = PS->FallbackName();
        if (!next.empty()) {
            LogWarning("performance %s has no readable index; trying %s", name.c_str(), next.c_str());
            name = next;
            if (PS->FM)
                PS->FM->perfName = name;
            continue;
        }
        // Then a new performance; when even that fails the 64 empty slots stay.
        const std::string created = PS->NewPerformance();
        if (created.empty()) {
            LogWarning("performance %s has no readable index and no new one could be made; its slots stay empty",
                       name.c_str());
            return 0;
        }
        name = created;
        if (PS->FM)
            PS->FM->perfName = name;
        SavePerformanceIndex();
        UpdatePerformance();
        return 0;
    }
}

// =========================================================================== slots

std::shared_ptr<const Preset> Performance::GetPreset(int index) const
{
    std::lock_guard<std::mutex> lock(presetsMtx);
    if (index < 0 || static_cast<size_t>(index) >= presets.size())
        return nullptr;
    return presets[index];
}

std::string Performance::PresetName(int index) const
{
    std::shared_ptr<const Preset> rec = GetPreset(index);
    return rec ? rec->name : std::string();
}

int Performance::PresetCount() const
{
    std::lock_guard<std::mutex> lock(presetsMtx);
    return static_cast<int>(presets.size());
}

void Performance::Render()
{
    GenerateLocalParams();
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

// =========================================================================== format

bool Performance::is_base64(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string Performance::base64_encode(const uint8_t* bytes, size_t length)
{
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    for (size_t i = 0; i < length; i += 3) {
        const size_t k = std::min<size_t>(3, length - i);
        uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
        if (k > 1)
            group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (k > 2)
            group |= bytes[i + 2];
        for (size_t c = 0; c < 4; ++c)
            out += c <= k ? kBase64Chars[(group >> (18 - 6 * c)) & 0x3F] : '=';
    }
    return out;
}

std::vector<uint8_t> Performance::base64_decode(const std::string& text)
{
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t group = 0;
    int count = 0;
    for (unsigned char c : text) {
        if (!is_base64(c))
            break;  // "=", a blank, a line break or anything else ends the text
        const uint32_t v = static_cast<uint32_t>(std::string(kBase64Chars).find(static_cast<char>(c)));
        group = (group << 6) | v;
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(group >> 16));
            out.push_back(static_cast<uint8_t>(group >> 8));
            out.push_back(static_cast<uint8_t>(group));
            group = 0;
            count = 0;
        }
    }
    // k = 2 or 3 leftover characters give k - 1 bytes; one gives none.
    if (count >= 2) {
        group <<= 6 * (4 - count);
        out.push_back(static_cast<uint8_t>(group >> 16));
        if (count == 3)
            out.push_back(static_cast<uint8_t>(group >> 8));
    }
    return out;
}

void Performance::GrabScreenShot(uint8_t* dst, int w, int h)
{
    std::fill(dst, dst + static_cast<size_t>(w) * h * 4, 0);
    for (int i = 0; i < w * h; ++i)
        dst[i * 4 + 3] = 255;
    NodeMaster* nm = PS ? PS->NM : nullptr;
    Node* source = nm && nm->outNode ? nm->outNode->GetInput(0) : nullptr;
    if (!source)
        return;  // OUT has no input: black
    // What OUT samples: the input's own output texture (a bypassed effect hands its input's).
    const GLTexture& tex = source->GetOutputTexture();
    const int W = tex.width, H = tex.height;
    if (!tex.framebufferId || W < w || H < h || w <= 0 || h <= 0)
        return;
    std::vector<uint8_t> pixels(static_cast<size_t>(W) * H * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, tex.framebufferId);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const int hs = W / w, vs = H / h;
    // Read-back rows run bottom first; the thumbnail runs top first.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* s = &pixels[(static_cast<size_t>(y) * vs * W + static_cast<size_t>(x) * hs) * 4];
            std::copy_n(s, 4, dst + (static_cast<size_t>(h - 1 - y) * w + x) * 4);
        }
}

void Performance::RetakeThumbnail(Preset& rec)
{
    GrabScreenShot(rec.img.data(), Preset::kThumbWidth, Preset::kThumbHeight);
    rec.XML.doc.child("img").text() = base64_encode(rec.img.data(), rec.img.size()).c_str();
}

std::string Performance::GenPresetName() const
{
    const std::string folder = Folder();
    const int n = FirstFreeNumber(
        1, std::numeric_limits<int>::max(),
        [&folder](int k, std::string* why) { return LookUpName(folder + "/PRESET" + std::to_string(k) + ".xml", why); },
        nullptr);
    return n == 0 ? std::string() : "PRESET" + std::to_string(n);
}

std::shared_ptr<Preset> Performance::BuildPreset(const std::string& stem)
{
    auto rec = std::make_shared<Preset>();
    rec->name = stem;
    pugi::xml_document& doc = rec->XML.doc;
    doc.append_child("preset").append_attribute("name") = stem.c_str();
    GrabScreenShot(rec->img.data(), Preset::kThumbWidth, Preset::kThumbHeight);
    doc.append_child("img").text() = base64_encode(rec->img.data(), rec->img.size()).c_str();
    NodeMaster* nm = PS ? PS->NM : nullptr;
    if (nm) {
        doc.append_child("l").append_attribute("name") = nm->CurrentNodeSet().c_str();
        for (const std::string& nodeName : nm->ReturnActiveNodes()) {
            if (nodeName == "RENDER" || nodeName == "OUT")
                continue;
            if (Node* node = nm->GetNode(nodeName))
                node->WriteXMLNodeSettings(rec->XML);
        }
    }
    if (PS && PS->MODS)
        PS->MODS->WriteXMLSettings(doc);
    rec->extractSpecialTypeForDisplay();
    return rec;
}

// =========================================================================== loading

void Performance::LoadPreset(int index)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(PresetCount()) || PresetName(index).empty())
        return;
    const int fadeFrames = E->SettingInt("FADE");
    if (fadeSkip.load() == 0 && E->SettingBool("FADEP") && fadeFrames != 0) {
        // The fade-out goes on from the current step; the last request before the midpoint wins.
        fadeP = index;
        fadeDir = 1;
        return;
    }
    fade = 0;
    fadeDir = 0;
    LoadPresetLoadFiles(index);
}

namespace {

// Int setting `i` of `p` = `value`, or 0 when the value is not one of its choices.
void SetIntInRange(Parameters& p, int i, int value)
{
    std::lock_guard<std::recursive_mutex> lock(p.paramsMtx);
    if (i < 0 || i >= p.iMaxParamsCount)
        return;
    const size_t choices = p.iParamsEnums[i].size();
    p.iParamsLocalConstants[i] = static_cast<unsigned>(value) < choices ? value : 0;
}

// The `f` and `i` children of a node or modulator record. `withFloats` false: floats kept
// (global override). Modulator records carry no minimum, mode or joystick mapping.
void ApplySettings(Parameters& p, pugi::xml_node record, bool withFloats, bool isNode, const std::string& owner)
{
    const int floats = p.fMaxParamsCount, ints = p.iMaxParamsCount;
    if (withFloats) {
        for (pugi::xml_node f : record.children("f")) {
            int i = -1;
            if (!IntAttr(f, "i", i) || i < 0 || i >= floats) {
                LogWarning("preset: %s has no float parameter \"%s\"; skipped", owner.c_str(),
                           f.attribute("i").value());
                continue;
            }
            if (pugi::xml_attribute a = f.attribute("c"))
                p.FSetText(i, a.value());
            if (pugi::xml_attribute a = f.attribute("m"))
                p.SetFModMap(i, a.value());  // an unknown source warns and stays "None"
            if (pugi::xml_attribute a = f.attribute("mn"); a && isNode)
                p.FMinText(i, a.value());
            if (pugi::xml_attribute a = f.attribute("mx"))
                p.FMaxText(i, a.value());
            if (pugi::xml_attribute a = f.attribute("md"); a && isNode)
                p.FModeText(i, a.value());
            if (pugi::xml_attribute a = f.attribute("fmap"))
                p.FCurveText(i, a.value());
            if (pugi::xml_attribute a = f.attribute("j"); a && isNode)
                p.JSetText(i, a.value());
        }
    }
    for (pugi::xml_node e : record.children("i")) {
        int i = -1, value = 0;
        if (!e.attribute("c"))
            continue;  // settings stored by text ("s") are chosen before the files
        if (!IntAttr(e, "i", i) || i < 0 || i >= ints) {
            LogWarning("preset: %s has no int parameter \"%s\"; skipped", owner.c_str(), e.attribute("i").value());
            continue;
        }
        if (!IntAttr(e, "c", value))
            value = 0;
        SetIntInRange(p, i, value);
    }
}

}  // namespace

void Performance::ApplyNodeRecord(Node& node, pugi::xml_node n)
{
    const bool keepFloats = node.globalOverride.load() != 0;
    // A node in global override keeps its float settings, so the reset before the load, which
    // would put them back to their defaults, is for the others only. Settings chosen by text
    // (the image folder) were chosen for this preset already and survive the reset.
    if (!keepFloats) {
        std::lock_guard<std::recursive_mutex> lock(node.paramsMtx);
        std::map<int, int> chosen;
        for (const auto& entry : node.iParamsStoreAtValueNotIndex)
            if (entry.first >= 0 && entry.first < node.iMaxParamsCount)
                chosen[entry.first] = node.iParamsLocalConstants[entry.first];
        node.InitializeForLoad();
        for (const auto& c : chosen)
            node.iParamsLocalConstants[c.first] = c.second;
    }
    NodeMaster* nm = PS ? PS->NM : nullptr;
    auto load = [&](pugi::xml_node rec, const std::string& file) {
        int set = -1;
        if (!IntAttr(rec, "i", set) || set < 0 || set >= node.GetFileListCount()) {
            LogWarning("preset: %s has no file set \"%s\"; skipped", node.nodeName.c_str(), rec.attribute("i").value());
            return;
        }
        // A set stored without a file ("") just clears the node's selection there.
        if (node.LoadByName(set, file) == -1 && nm && !file.empty())
            nm->Warn({"Not found", node.nodeName + " : " + file});
    };
    for (pugi::xml_node nf : n.children("nf"))
        load(nf, nf.attribute("n").as_string());
    for (pugi::xml_node lf : n.children("lf"))
        load(lf, Node::NameFromPath(lf.text().as_string()));
    ApplySettings(node, n, !keepFloats, true, node.nodeName);
    float ts = 0;
    if (pugi::xml_attribute a = n.attribute("ts"); a && Parameters::ParseLeadingFloat(a.value(), ts))
        node.timeScale = ts;
}

void Performance::ApplyModRecords(pugi::xml_node mods)
{
    MODSet* set = PS ? PS->MODS : nullptr;
    if (!set || !mods)
        return;
    for (pugi::xml_node m : mods.children("mod")) {
        const std::string modName = m.attribute("name").as_string();
        Mod* mod = set->GetMOD(modName);  // a number past its kind gives none
        if (!mod) {
            LogWarning("preset: no modulator \"%s\"; skipped", modName.c_str());
            continue;
        }
        ApplySettings(*mod, m, mod->globalOverride.load() == 0, false, modName);
    }
}

void Performance::LoadPresetLoadFiles(int index)
{
    // A save still waiting for its thumbnail keeps the state it was taken with: written now,
    // before the preset changes the picture (and before this slot is read: a save into it
    // came first).
    if (PS)
        PS->saves.WriteAll();
    // The record is taken under the slot lock and applied without it: the node-set switch
    // takes lock 3 and LAYOUT_MTX, and the display thread may replace the slot meanwhile.
    std::shared_ptr<const Preset> rec = GetPreset(index);
    if (!rec)
        return;
    const pugi::xml_document& doc = rec->XML.doc;
    NodeMaster* nm = PS ? PS->NM : nullptr;

    if (nm) {
        // 1: the node set, also when it is the current one (its unlocked nodes start afresh).
        if (pugi::xml_node l = doc.child("l"))
            nm->LoadNodeSet(std::string(l.attribute("name").as_string()));

        // 2: image folders before any file is looked up, so the files are found in them.
        for (pugi::xml_node n : doc.children("n")) {
            const std::string nodeName = GLBMapNames(n.attribute("name").as_string());
            if (nodeName != "IMG1" && nodeName != "IMG2")
                continue;
            Node* node = nm->GetNode(nodeName);
            if (!node || node->lock.load())
                continue;
            for (pugi::xml_node e : n.children("i")) {
                int i = -1;
                pugi::xml_attribute s = e.attribute("s");
                if (!s || !IntAttr(e, "i", i))
                    continue;
                bool byText = false;
                {
                    std::lock_guard<std::recursive_mutex> lock(node->paramsMtx);
                    byText = i >= 0 && i < node->iMaxParamsCount && node->iParamsStoreAtValueNotIndex.count(i);
                }
                if (!byText) {
                    LogWarning("preset: %s setting %d is not chosen by name; skipped", nodeName.c_str(), i);
                    continue;
                }
                SetIntInRange(*node, i, imageFolderHook(*node, i, s.value()));
            }
        }

        // 3: the nodes, in document order; locked nodes keep everything.
        for (pugi::xml_node n : doc.children("n")) {
            const std::string nodeName = GLBMapNames(n.attribute("name").as_string());
            Node* node = nm->GetNode(nodeName);
            if (!node) {
                LogWarning("preset %s: no node \"%s\"; its record is skipped", rec->name.c_str(), nodeName.c_str());
                continue;
            }
            if (node->lock.load())
                continue;
            ApplyNodeRecord(*node, n);
        }
    }

    // 4-5: modulators (not reset first), then the LFOs that do not run free restart.
    ApplyModRecords(doc.child("mods"));
    if (PS && PS->MODS)
        PS->MODS->ResetNonfreeLFOs();

    // 6: the nodes' own post-load step.
    if (nm)
        nm->PostLoadNodePresetProcessing();

    // 7: fade back in, or show the new picture at once.
    if (E->SettingBool("FADEP") && E->SettingInt("FADE") != 0) {
        fadeDir = -1;
    } else {
        fade = 0;
        fadeDir = 0;
    }
}
