/*
 * Runs a bank of modulators that each write one output into a matrix cell, and loads and saves
 * their settings. A render pass refreshes a modulator's local parameters, computes its output from
 * its phase, state or inputs and stores it in the cell; LFOs and envelopes then advance. Settings
 * live in named sets of text entries whose keys are event function names, so applying a set means
 * calling those functions through the event system. The sets and the held XML documents are
 * guarded by setsMtx, a modulator's parameters by its own paramsMtx. Until BindOutputs has handed
 * out the cells, rendering has nowhere to write.
 */
#include "modulation/MODS.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "modulation/ModMatrix.h"

namespace {

using PLock = std::lock_guard<std::recursive_mutex>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kFourPi = 4.0 * kPi;
constexpr double kInvPi = 1.0 / kPi;

// Floats are kept as text with nine significant digits, in memory and in files alike, so a
// value read back from a saved file is the value that was captured.
std::string FloatText(float v)
{
    char buf[48];
    // Nine significant digits carry any finite float to text and back unchanged; the longest
    // results, such as -1.23456789e-38, fit the buffer with room to spare.
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}

// A fresh draw in 0..1 in single precision.
float Draw01() { return static_cast<float>(std::rand()) / 2147483648.0f; }

float Clamp01(double v)
{
    // NaN is tested first because both comparisons below are false for it, and it would otherwise
    // reach the cell.
    if (std::isnan(v))
        return 0.0f;
    if (v > 1.0)
        return 1.0f;
    if (v < 0.0)
        return 0.0f;
    return static_cast<float>(v);
}

// Something (a file, a folder, ...) is there: a user file that cannot be read gets a warning.
bool Present(const std::string& path)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present, and so does an
    // entry whose status cannot be read. Both then lead to a load attempt and its warning instead
    // of passing for an absent file.
    return !FileManager::IsMissingPath(path) && std::filesystem::symlink_status(path, ec).type() !=
                                                    std::filesystem::file_type::not_found;
}

// Drops the first entry with this name so that the caller can append a fresh one; later duplicates
// stay. It returns right after the removal because the loop could not step on from a removed node.
void RemoveFirstMod(pugi::xml_node root, const std::string& name)
{
    for (pugi::xml_node m = root.child("mod"); m; m = m.next_sibling("mod")) {
        if (name == m.attribute("name").value()) {
            root.remove_child(m);
            return;
        }
    }
}

} // namespace

// Turns a 0..1 setting into the share of the old value that a smoothing step keeps. 0 gives 1 -
// 0.1/0.1 = 0 (no smoothing), 0.5 gives 1 - 0.1/1.1, about 0.909, and 1 gives 1 - 0.1/8.1, about
// 0.988. The result stays below 1, so the output keeps moving towards its target.
double SmoothCoefficient(float x)
{
    // Written as a negation so that NaN also becomes 0.
    if (!(x > 0.0f))
        x = 0.0f;
    if (x > 1.0f)
        x = 1.0f;
    const float t = 2.0f * x;
    const float cube = t * t * t;
    return 1.0 - 0.1 / (static_cast<double>(cube) + 0.1);
}

// ---------------------------------------------------------------------------------- Mod

Mod::~Mod()
{
    if (!E)
        return;
    // These names are built like the entry keys in ProcessXMLNode: prefix, owner, underscore,
    // index. Each handler is replaced with a null one, so that the event system is not left
    // calling into a destroyed modulator.
    static const char* const prefixes[] = {"FMODSET_", "FSET_", "FMIN_", "FMAX_", "FMODE_", "FCURVE_", "JSET_"};
    for (int i = 0; i < fMaxParamsCount; ++i)
        for (const char* prefix : prefixes)
            E->AddFunc1Arg(prefix + paramsOwner + "_" + std::to_string(i), nullptr, 0);
    for (int j = 0; j < iMaxParamsCount; ++j)
        E->AddFunc1Arg("ISET_" + paramsOwner + "_" + std::to_string(j), nullptr, 0);
}

// Appends the unmodulated constants, not the local values of the moment, so a save does not freeze
// the modulation in. ProcessXMLNode reads the same attribute names back.
void Mod::WriteXMLSettings(pugi::xml_node parent)
{
    PLock lock(paramsMtx);
    pugi::xml_node m = parent.append_child("mod");
    m.append_attribute("name").set_value(name.c_str());
    for (int i = 0; i < fMaxParamsCount; ++i) {
        pugi::xml_node f = m.append_child("f");
        f.append_attribute("i").set_value(i);
        f.append_attribute("c").set_value(FloatText(fParamsLocalConstants[i]).c_str());
        f.append_attribute("mx").set_value(FloatText(fParams_max[i]).c_str());
        f.append_attribute("m").set_value(fParamsModNames[i].c_str());
        f.append_attribute("fmap").set_value(fParams_curve[i]);
    }
    for (int j = 0; j < iMaxParamsCount; ++j) {
        pugi::xml_node n = m.append_child("i");
        n.append_attribute("i").set_value(j);
        n.append_attribute("c").set_value(iParamsLocalConstants[j]);
    }
}

// Switches between the two sets. With globalOverride on, the "overrides" set is applied, and is
// first made from the current settings if there is none, so the switch then changes nothing. With
// it off, the current settings are stored as the override set before the defaults replace them,
// which lets a later switch bring them back.
void Mod::LoadModulationSet()
{
    if (!MOD)
        return;
    if (globalOverride) {
        if (!MOD->OverrideSetExists(this))
            MOD->ExtractOverrideSet(this);
        MOD->LoadMod("overrides", this);
    } else {
        MOD->ExtractOverrideSet(this);
        MOD->LoadMod("default", this);
    }
}

void Mod::checkOverrideModChanged()
{
    if (!globalOverride)
        return;
    int expected = 0;
    // Only the change from 0 to 1 gets through, so the callback runs once until overrideChanged is
    // set back to 0, however many edits follow. The flag is set even when there is no callback to
    // run.
    if (overrideChanged.compare_exchange_strong(expected, 1) && MOD && MOD->onOverrideChanged)
        MOD->onOverrideChanged();
}

// ---------------------------------------------------------------------------------- LFO

LFO::LFO(ModMatrix* matrix, EventSystem* events, int index, MODSet* set) : Mod(matrix, set)
{
    E = events;
    name = "LFO " + std::to_string(index + 1);
    InitFParams(3, name);
    int w = AddIParams("Waveform", name);
    for (const char* l : {"Sin", "Ramp", "Tri", "Square", "Random", "None"})
        AddIParamsEnumSetting(w, l);
    int fr = AddIParams("Free Run", name);
    AddIParamsEnumSetting(fr, "Off");
    AddIParamsEnumSetting(fr, "On");
    int d = AddIParams("Direction", name);
    AddIParamsEnumSetting(d, "Down");
    AddIParamsEnumSetting(d, "Up");
    GenerateLocalParams();
    // Comes after GenerateLocalParams because the labels are chosen from local_iParams[0].
    CheckAndMapFParamsNames();
}

void LFO::MapValue(float* cell)
{
    PLock lock(paramsMtx);
    value = cell;
    // The Random wave's smoothing blends from what the cell holds, so zeroing it gives that a
    // known start.
    if (value)
        CellStore(value, 0.0f);
}

// Relabels the parameters for the current wave; "None" marks one without a use there. Recording
// the wave in lastMode at the end keeps Render from doing this again until the wave changes.
void LFO::CheckAndMapFParamsNames()
{
    PLock lock(paramsMtx);
    const int w = local_iParams[0];
    switch (w) {
    case 0:
    case 2:
    case 1:
    case 3:
        fParamsNames[0] = "Rel Frequency";
        fParamsNames[1] = "Phase Offset";
        fParamsNames[2] = w == 3 ? "Duty Cycle" : "None";
        iParamsNames[1] = "Free Run";
        iParamsNames[2] = w == 1 ? "Direction" : "None";
        if (w == 1)
            iParamsEnums[2] = {"Fall", "Rise"};
        break;
    case 4:
        fParamsNames[0] = "Rel Rate Change";
        fParamsNames[1] = "None";
        fParamsNames[2] = "Smoothing";
        iParamsNames[1] = "None";
        iParamsNames[2] = "None";
        break;
    default:
        fParamsNames[0] = fParamsNames[1] = fParamsNames[2] = "None";
        iParamsNames[1] = iParamsNames[2] = "None";
        nHistPtr = 0;
        for (float& h : nHist)
            h = 0.5f;
        break;
    }
    lastMode = w;
}

// The offset parameter is centred: 0.5 shifts nothing, 0.75 shifts by 0.25 * 4 pi = pi (half a
// cycle), and 0 and 1 shift a whole cycle back or forward. The Random wave takes the bare
// accumulator, because CalcValue compares it with a full turn and wraps it.
double LFO::GetPhase()
{
    PLock lock(paramsMtx);
    if (local_iParams[0] == 4)
        return accum;
    return accum + (static_cast<double>(local_fParams[1]) - 0.5) * kFourPi;
}

double LFO::GenIncr()
{
    PLock lock(paramsMtx);
    const double f0 = local_fParams[0];
    const double f8 = std::pow(f0, 8.0);
    const double scale = local_iParams[0] == 4 ? 5.36 : 0.67;
    return f8 * scale + 0.001 + f0 / 16.0;
}

// Maps a phase to a level in 0..1. For the Random wave it is not a pure function: passing a full
// turn rewrites accum and draws a new number, so an extra call can change the output.
double LFO::CalcValue(double p)
{
    PLock lock(paramsMtx);
    double r = std::fmod(p, kTwoPi);
    // fmod keeps the sign of its input, and the phase offset can make p negative; the added turn
    // brings r back into the cycle.
    if (r < 0.0)
        r += kTwoPi;
    const double q = r / kTwoPi;
    switch (local_iParams[0]) {
    case 0:
        return (std::sin(p) + 1.0) / 2.0;
    case 1:
        return local_iParams[2] == 1 ? q : 1.0 - q;
    case 2: {
        // The half added to the phase lines the triangle up with the sine: r = 0 gives 0.5, pi/2
        // gives the peak 1, 3 pi/2 gives b = 2 and so 0, and the last quarter climbs back to 0.5.
        const double b = r * kInvPi + 0.5;
        if (b <= 1.0)
            return b;
        if (b <= 2.0)
            return 2.0 - b;
        return b - 2.0;
    }
    case 3:
        return q < static_cast<double>(local_fParams[2]) ? 1.0 : 0.0;
    case 4:
        // Only a completed turn draws a number. With accum at 6.5, r is about 0.217 and becomes
        // the new accumulator, so the overshoot counts towards the next step. Until then the last
        // draw, nSaveValue, is returned.
        if (p > kTwoPi) {
            accum = r;
            return static_cast<double>(std::rand()) / 2147483647.0;
        }
        return nSaveValue;
    default:
        return 0.0;
    }
}

void LFO::Render()
{
    PLock lock(paramsMtx);
    // A changed wave is relabelled here, on the rendering side, before the parameters are
    // refreshed.
    if (local_iParams[0] != lastMode)
        CheckAndMapFParamsNames();
    GenerateLocalParams();
    if (value) {
        if (local_iParams[0] == 4) {
            // The raw draw is kept apart from the cell, since the cell holds the smoothed value
            // and CalcValue must return the unsmoothed one while it holds.
            nSaveValue = static_cast<float>(CalcValue(GetPhase()));
            const double k = SmoothCoefficient(local_fParams[2]);
            CellStore(value, static_cast<float>((1.0 - k) * nSaveValue + k * CellLoad(value)));
        } else {
            CellStore(value, static_cast<float>(CalcValue(GetPhase())));
        }
    }
    // Advancing after the write means that the first call after ResetPhase shows the wave at its
    // offset alone. The phase moves on even without a cell.
    accum += GenIncr();
}

float LFO::GetValue() const { return value ? CellLoad(value) : 0.0f; }

void LFO::ResetPhase()
{
    PLock lock(paramsMtx);
    accum = 0.0;
}

void LFO::Random()
{
    PLock lock(paramsMtx);
    // Modulo 5 covers waves 0 to 4, so "None" is never picked.
    SetIParam(0, std::rand() % 5);
    const float r1 = Draw01();
    // Random gets a rate in 0.5..0.75, the other waves 0..0.75. The phase offset below falls in
    // 0.25..0.75, at most half a cycle either way.
    fParamsLocalConstants[0] = local_iParams[0] == 4 ? r1 * 0.25f + 0.5f : r1 * 0.75f;
    fParamsLocalConstants[1] = Draw01() * 0.5f + 0.25f;
    SetIParam(2, std::rand() % 2);
    fParamsLocalConstants[2] = Draw01() * 0.5f;
}

// ---------------------------------------------------------------------------------- ENV

ENV::ENV(ModMatrix* matrix, EventSystem* events, int index, MODSet* set) : Mod(matrix, set)
{
    E = events;
    name = "ENV " + std::to_string(index + 1);
    InitFParams(3, name);
    fParamsNames = {"Rise", "Fall", "Shape"};
    int t = AddIParams("Type", name);
    AddIParamsEnumSetting(t, "AD");
    AddIParamsEnumSetting(t, "AR");
    int s = AddIParams("Symmetry", name);
    AddIParamsEnumSetting(s, "Off");
    AddIParamsEnumSetting(s, "On");
    GenerateLocalParams();
}

void ENV::MapValue(float* cell)
{
    PLock lock(paramsMtx);
    value = cell;
}

float ENV::GetPhase()
{
    PLock lock(paramsMtx);
    return accum;
}

// Progress per Render call within the running segment. A time setting of 0 gives 0.51, so the
// segment ends on the second call; 0.5 gives 0.26, four calls; 1 gives 0.01, about a hundred.
// States 0 and 3 do not progress.
double ENV::GenIncr()
{
    PLock lock(paramsMtx);
    if (state == 1)
        return 0.5 - 0.5 * static_cast<double>(local_fParams[0]) + 0.01;
    if (state == 2)
        return 0.5 - 0.5 * static_cast<double>(local_fParams[1]) + 0.01;
    return 0.0;
}

// Level at progress p (0..1) of a segment: 1 rises, 2 falls, 3 holds at 1, and anything else is 0.
// Shape picks the curve by its side of 0.5 and the blend by its distance from it.
float ENV::CalcValue(float p, int segment)
{
    PLock lock(paramsMtx);
    const float h = local_fParams[2];
    // Shape 0.5 gives 0, and both ends give 1. The fifth-power curves differ strongly: at p = 0.5,
    // p5 is 0.03125 while 1 - q5 is 0.96875, so low shapes rise early and high shapes rise late.
    const double u = std::fabs(static_cast<double>(h) - 0.5) * 2.0;
    const float p5 = std::pow(p, 5.0f);
    const float q5 = std::pow(1.0f - p, 5.0f);
    double v;
    switch (segment) {
    case 1:
        if (h < 0.5f)
            v = mix(p, 1.0f - q5, u);
        else
            v = mix(p, p5, u);
        break;
    case 2:
        // With symmetry on, the fall is the rise played backwards: 1 - (1 - p)^5 taken at 1 - p is
        // 1 - p^5. With it off, the fall is the rise turned upside down, 1 minus the same curve,
        // so an early rise goes with an early drop.
        if (local_iParams[1] == 1) {
            if (h < 0.5f)
                v = mix(1.0f - p, 1.0f - p5, u);
            else
                v = mix(1.0f - p, q5, u);
        } else {
            if (h < 0.5f)
                v = mix(1.0f - p, q5, u);
            else
                v = mix(1.0f - p, 1.0f - p5, u);
        }
        break;
    case 3:
        v = 1.0;
        break;
    default:
        v = 0.0;
        break;
    }
    return Clamp01(v);
}

// Writes the level for the present state first and advances afterwards, so the first call after a
// trigger outputs the start of the rise, 0. A gate released during the rise does not cut it short:
// the AR type still reaches state 3, outputs 1 for one call, sees gate 0 and starts to fall.
void ENV::Render()
{
    PLock lock(paramsMtx);
    GenerateLocalParams();
    if (value)
        CellStore(value, CalcValue(accum, state));
    if (state == 1 || state == 2) {
        accum += static_cast<float>(GenIncr());
        if (accum >= 1.0f) {
            // At the top, type 1 (AR) waits in state 3 for the gate, while type 0 (AD) falls at
            // once and ignores the gate. A finished fall goes to rest.
            if (state == 1)
                state = local_iParams[0] == 1 ? 3 : 2;
            else
                state = 0;
            // Each segment starts at exactly 0; what went past 1 is dropped, not carried over.
            accum = 0.0f;
        }
    } else if (state == 3 && gate == 0) {
        state = 2;
    }
}

float ENV::GetValue() const { return value ? CellLoad(value) : 0.0f; }

void ENV::Trigger(int level)
{
    PLock lock(paramsMtx);
    // Only the level 1 starts the envelope, and it restarts from the bottom even in mid-fall. Any
    // other level is a release, which just clears the gate and leaves the state change to Render.
    if (level == 1) {
        state = 1;
        accum = 0.0f;
        gate = 1;
    } else {
        gate = 0;
    }
}

void ENV::Random()
{
    PLock lock(paramsMtx);
    SetIParam(0, std::rand() % 2);
    SetIParam(1, std::rand() % 2);
    fParamsLocalConstants[0] = Draw01();
    fParamsLocalConstants[1] = Draw01();
    fParamsLocalConstants[2] = Draw01();
}

// ---------------------------------------------------------------------------------- MATH

MATH::MATH(ModMatrix* matrix, EventSystem* events, int index, MODSet* set) : Mod(matrix, set)
{
    E = events;
    name = "MATH " + std::to_string(index + 1);
    InitFParams(4, name);
    fParamsNames = {"Input1", "Input2", "Offset", "Slew"};
    fParamsLocalConstants[0] = 0.0f;
    fParamsLocalConstants[1] = 0.0f;
    int op = AddIParams("Operator", name);
    for (const char* l : {"Add", "Sub", "Mul", "Div", "Mod", "Max", "Min", "Avg"})
        AddIParamsEnumSetting(op, l);
    for (float& h : mHist)
        h = 0.5f;
}

void MATH::MapValue(float* cell)
{
    PLock lock(paramsMtx);
    value = cell;
}

// Combines the two inputs and clamps once, after the offset, so a result outside 0..1 can still be
// brought back: 0.2 - 0.6 = -0.4 with the offset at 0.9 adds 0.8 and gives about 0.4.
float MATH::CalcValue()
{
    PLock lock(paramsMtx);
    const float a = local_fParams[0];
    const float b = local_fParams[1];
    float r;
    switch (local_iParams[0]) {
    case 0:
        r = a + b;
        break;
    case 1:
        r = a - b;
        break;
    case 2:
        r = a * b;
        break;
    case 3:
        // A zero divisor gives a value so large that no offset matters and the clamp returns 1,
        // even for 0 / 0.
        r = b == 0.0f ? 1e10f : a / b;
        break;
    case 4:
        // fmod by zero would be NaN, so the remainder counts as 0 there.
        r = b == 0.0f ? 0.0f : static_cast<float>(std::fmod(static_cast<double>(a), static_cast<double>(b)));
        break;
    case 5:
        r = a > b ? a : b;
        break;
    case 6:
        r = a < b ? a : b;
        break;
    case 7:
        r = (a + b) / 2.0f;
        break;
    default: // an operator the system does not define contributes nothing
        r = 0.0f;
        break;
    }
    // The offset parameter is centred: 0.5 adds nothing, 0 takes away 1 and 1 adds 1.
    return Clamp01(r + (local_fParams[2] - 0.5f) * 2.0f);
}

void MATH::Render()
{
    PLock lock(paramsMtx);
    GenerateLocalParams();
    if (!value)
        return;
    mSaveValue = CalcValue();
    const double k = SmoothCoefficient(local_fParams[3]);
    // The cell itself is the memory of the slew. With the slew at 0.5, each call closes about 9
    // percent of the gap to the new result; at 0 the cell takes the result at once.
    CellStore(value, static_cast<float>((1.0 - k) * mSaveValue + k * CellLoad(value)));
}

float MATH::GetValue() const { return value ? CellLoad(value) : 0.0f; }

// Leaves the inputs' constants and routing alone and draws only the operator, the two input
// curves, the offset (0.25..0.75, so -0.5..0.5 once centred) and the slew.
void MATH::Random()
{
    PLock lock(paramsMtx);
    SetIParam(0, std::rand() % 8);
    fParams_curve[0] = std::rand() % 4;
    fParams_curve[1] = std::rand() % 4;
    fParamsLocalConstants[2] = Draw01() * 0.5f + 0.25f;
    fParamsLocalConstants[3] = Draw01() * 0.5f + 0.25f;
}

// ---------------------------------------------------------------------------------- MODSet

MODSet::MODSet(ConfigPathLookup lookup, ModMatrix* matrix, EventSystem* events, int nLFOs, int nENVs, int nMATHs)
    : maxLFOs(nLFOs), maxENVs(nENVs), maxMATHs(nMATHs), E(events), configPath(std::move(lookup))
{
    // The modulators must exist before any settings are read, because ProcessXMLNode skips names
    // that IsModName does not find.
    for (int i = 0; i < maxLFOs; ++i)
        lfos.push_back(std::make_unique<LFO>(matrix, events, i, this));
    for (int i = 0; i < maxENVs; ++i)
        envs.push_back(std::make_unique<ENV>(matrix, events, i, this));
    for (int i = 0; i < maxMATHs; ++i)
        maths.push_back(std::make_unique<MATH>(matrix, events, i, this));

    if (E) {
        // One function takes the LFO's index; each LFO gets its own entry in the binding lists.
        for (int i = 0; i < maxLFOs; ++i)
            addEventFunc("LFO", "ACTIONS", "Reset", "LFO_Reset " + std::to_string(i), "Reset LFO " + std::to_string(i + 1));
        // The reset function takes a zero-based index as its argument, while each envelope below
        // gets a function of its own, numbered from 1, with the zero-based index captured.
        if (maxLFOs > 0)
            E->AddFunc1Arg("LFO_Reset", [this](const std::string& t) { LFOReset(t); }, 0);
        for (int i = 0; i < maxENVs; ++i) {
            std::string n = std::to_string(i + 1);
            addEventFunc("ENVELOPE", "STATES", "Gate", "ENV_Trigger_" + n, "ENV " + n + " Gate");
            E->AddFunc1Arg("ENV_Trigger_" + n, [this, i](const std::string& l) { ENVTrigger(i, l); }, 0);
        }
    }

    const std::string defaults = configPath ? configPath("default_mod_modulators") : std::string();
    XMLParser xml;
    std::string why = "not configured";
    // Only this file is required. Without it startError is set and the object stays unusable,
    // which CreateModSet turns into a null result; the handlers added above are still removed by
    // the destructor.
    if (FileManager::IsMissingPath(defaults) || !xml.LoadFile(defaults, why)) {
        startError = "Couldn't parse defaults for mods! (" + defaults + ": " + why + ")";
        return;
    }
    BuildModulationSets(xml.doc, "default");
    // Merged over the shipped defaults key by key: what the user's file names wins, and the rest
    // keeps its default.
    LoadOptionalFile("user_mod_modulators", "default");
    for (Mod* m : AllMods())
        m->LoadModulationSet();
    // Has to follow the loop above, where LoadModulationSet stores the current settings of a
    // modulator without globalOverride as its override set and would write over the entries from
    // this file.
    LoadOptionalFile("user_mod_overrides", "overrides");
}

// The handlers capture this object. They are taken out here, before the members, and with them the
// modulators, are destroyed.
MODSet::~MODSet()
{
    if (!E)
        return;
    if (maxLFOs > 0)
        E->AddFunc1Arg("LFO_Reset", nullptr, 0);
    for (int i = 0; i < maxENVs; ++i)
        E->AddFunc1Arg("ENV_Trigger_" + std::to_string(i + 1), nullptr, 0);
}

// An absent file is normal and gives a silent false; one that is there but does not parse also
// gives a warning. Either way the sets stay as they were.
bool MODSet::LoadOptionalFile(const std::string& configName, const std::string& setName)
{
    const std::string path = configPath ? configPath(configName) : std::string();
    if (!Present(path))
        return false;
    XMLParser xml;
    if (!xml.LoadFile(path)) {
        ModWarning({"Couldn't read", path});
        return false;
    }
    BuildModulationSets(xml.doc, setName);
    return true;
}

// The pointers are borrowed and last as long as the set does.
std::vector<Mod*> MODSet::AllMods() const
{
    std::vector<Mod*> all;
    for (const auto& m : lfos)
        all.push_back(m.get());
    for (const auto& m : envs)
        all.push_back(m.get());
    for (const auto& m : maths)
        all.push_back(m.get());
    return all;
}

// The names asked for must match those the constructors build, such as "LFO 1". A null cell is
// tolerated: the modulator then renders without output and GetValue answers 0.
void MODSet::BindOutputs(ModMatrix* matrix)
{
    for (size_t i = 0; i < lfos.size(); ++i)
        lfos[i]->MapValue(matrix->GetModPointer("LFO " + std::to_string(i + 1)));
    for (size_t i = 0; i < envs.size(); ++i)
        envs[i]->MapValue(matrix->GetModPointer("ENV " + std::to_string(i + 1)));
    for (size_t i = 0; i < maths.size(); ++i)
        maths[i]->MapValue(matrix->GetModPointer("MATH " + std::to_string(i + 1)));
}

// The order matters when modulators feed each other: LFO and envelope cells are already written
// for this pass when the MATH modulators refresh their inputs.
void MODSet::Render()
{
    for (auto& m : lfos)
        m->Render();
    for (auto& m : envs)
        m->Render();
    for (auto& m : maths)
        m->Render();
}

LFO* MODSet::GetLFO(int i) { return i >= 0 && i < static_cast<int>(lfos.size()) ? lfos[i].get() : nullptr; }
ENV* MODSet::GetENV(int i) { return i >= 0 && i < static_cast<int>(envs.size()) ? envs[i].get() : nullptr; }
MATH* MODSet::GetMATH(int i) { return i >= 0 && i < static_cast<int>(maths.size()) ? maths[i].get() : nullptr; }

Mod* MODSet::GetMOD(const std::string& name)
{
    // The number after the first blank, counted from 1, picks the index; the kind is the
    // first of "LFO", "ENV", "MATH" the name holds. No number, or one outside the kind's
    // range, gives none.
    const size_t blank = name.find(' ');
    int number = 0;
    if (blank == std::string::npos || !Parameters::ParseLeadingInt(name.substr(blank + 1), number) ||
        number < 1)
        return nullptr;
    // "ENV 2" gives index 1, the second envelope; "ENV 0" was turned away above.
    const int index = number - 1;
    if (name.find("LFO") != std::string::npos)
        return GetLFO(index);
    if (name.find("ENV") != std::string::npos)
        return GetENV(index);
    if (name.find("MATH") != std::string::npos)
        return GetMATH(index);
    return nullptr;
}

bool MODSet::IsModName(const std::string& name) const
{
    for (Mod* m : AllMods())
        if (m->name == name)
            return true;
    return false;
}

std::vector<std::string> MODSet::GetMODNames() const
{
    std::vector<std::string> names;
    for (Mod* m : AllMods())
        names.push_back(m->name);
    return names;
}

// Flattens the modulators into list rows, a header first and then one row per parameter. The rows
// hold plain pointers into this set and must not outlive it.
MListTable MODSet::GetTable()
{
    MListTable rows;
    auto row = [&](Mod* m, mlistType kind, alistType type, int index) {
        MListItem it;
        it.type = type;
        it.objType = kind;
        it.index = index;
        it.isOverride = m->globalOverride;
        it.params = m;
        it.obj = m;
        if (type == isHeader)
            it.text = m->name;
        rows.push_back(it);
    };
    for (auto& l : lfos) {
        row(l.get(), isLFO, isHeader, 0);
        // The wave comes straight after the header, ahead of the float parameters, so the integer
        // loop below starts at 1.
        row(l.get(), isLFO, isIParam, 0);
        for (int i = 0; i < l->fMaxParamsCount; ++i)
            row(l.get(), isLFO, isFParam, i);
        for (int j = 1; j < l->iMaxParamsCount; ++j)
            row(l.get(), isLFO, isIParam, j);
    }
    for (auto& e : envs) {
        row(e.get(), isENV, isHeader, 0);
        for (int i = 0; i < e->fMaxParamsCount; ++i)
            row(e.get(), isENV, isFParam, i);
        for (int j = 0; j < e->iMaxParamsCount; ++j)
            row(e.get(), isENV, isIParam, j);
    }
    for (auto& m : maths) {
        row(m.get(), isMATH, isHeader, 0);
        // The first two MATH parameters are the operator's inputs and get the mapping row type.
        for (int i = 0; i < m->fMaxParamsCount; ++i)
            row(m.get(), isMATH, i < 2 ? isFParamMap : isFParam, i);
        for (int j = 0; j < m->iMaxParamsCount; ++j)
            row(m.get(), isMATH, isIParam, j);
    }
    return rows;
}

void MODSet::ResetNonfreeLFOs()
{
    for (auto& l : lfos) {
        PLock lock(l->paramsMtx);
        // Index 1 is Free Run; an LFO that has it on keeps its phase.
        if (l->local_iParams[1] == 0)
            l->accum = 0.0;
    }
}

void MODSet::LFOReset(const std::string& text)
{
    int index;
    if (!Parameters::ParseLeadingInt(text, index))
        return;
    if (LFO* l = GetLFO(index))
        l->ResetPhase();
}

// Text that does not start with a number counts as level 0, a release.
void MODSet::ENVTrigger(int index, const std::string& level)
{
    ENV* e = GetENV(index);
    if (!e)
        return;
    int v = 0;
    if (!Parameters::ParseLeadingInt(level, v))
        v = 0;
    e->Trigger(v);
}

void MODSet::WriteXMLSettings(pugi::xml_node document)
{
    pugi::xml_node mods = document.append_child("mods");
    for (Mod* m : AllMods())
        m->WriteXMLSettings(mods);
}

void MODSet::BuildModulationSets(pugi::xml_node document, const std::string& setName, Mod*)
{
    // Only direct children are read. MODSet::WriteXMLSettings nests its modulators one level
    // deeper, under a "mods" node.
    for (pugi::xml_node m = document.child("mod"); m; m = m.next_sibling("mod"))
        ProcessXMLNode(m, setName);
}

// Merges one modulator's element into the named set. For "LFO 1", an f element with i = 0 and c =
// 0.5 becomes the entry "FSET_LFO 1_0" with the text 0.5. An attribute that is not there leaves an
// earlier entry alone, which is how a user file lays itself over the defaults.
void MODSet::ProcessXMLNode(pugi::xml_node modElement, const std::string& setName)
{
    const std::string N = modElement.attribute("name").value();
    if (!IsModName(N)) {
        ModWarning({"Unknown modulator skipped", "\"" + N + "\""});
        return;
    }
    static const char* const fAttrs[][2] = {{"m", "FMODSET_"}, {"c", "FSET_"},  {"mn", "FMIN_"},  {"mx", "FMAX_"},
                                            {"md", "FMODE_"},   {"fmap", "FCURVE_"}, {"j", "JSET_"}};
    static const char* const iAttrs[][2] = {{"m", "IMODSET_"}, {"c", "ISET_"}};
    PLock lock(setsMtx);
    Entries& entries = modSets[setName][N];
    for (pugi::xml_node f = modElement.child("f"); f; f = f.next_sibling("f")) {
        const std::string k = f.attribute("i").value();
        for (const auto& a : fAttrs)
            if (pugi::xml_attribute attr = f.attribute(a[0]))
                entries[a[1] + N + "_" + k] = attr.value();
    }
    for (pugi::xml_node i = modElement.child("i"); i; i = i.next_sibling("i")) {
        const std::string k = i.attribute("i").value();
        for (const auto& a : iAttrs)
            if (pugi::xml_attribute attr = i.attribute(a[0]))
                entries[a[1] + N + "_" + k] = attr.value();
    }
}

// Applies a stored set by calling, for each entry, the function named by its key with the entry's
// text. A set or modulator that is not stored changes nothing.
void MODSet::LoadMod(const std::string& setName, Mod* mod)
{
    if (!mod || !E)
        return;
    Entries entries;
    {
        PLock lock(setsMtx);
        auto set = modSets.find(setName);
        if (set == modSets.end())
            return;
        auto it = set->second.find(mod->name);
        if (it == set->second.end())
            return;
        // Copied so that setsMtx is free again while the event functions run.
        entries = it->second;
    }
    for (const auto& kv : entries)
        E->callFunc(kv.first, kv.second);
}

// Goes through a temporary document, so the in-memory override set is built by the same parsing as
// one read from a file. Nothing is written to disk.
void MODSet::ExtractOverrideSet(Mod* mod)
{
    if (!mod)
        return;
    XMLParser tmp;
    mod->WriteXMLSettings(tmp.doc);
    BuildModulationSets(tmp.doc, "overrides", mod);
}

int MODSet::OverrideSetExists(Mod* mod)
{
    if (!mod)
        return 0;
    PLock lock(setsMtx);
    auto set = modSets.find("overrides");
    return set != modSets.end() && set->second.count(mod->name) ? 1 : 0;
}

// Refills a held document from its file; an absent file leaves it empty without a warning. The
// callers hold setsMtx.
void MODSet::LoadHeld(XMLParser& held, const std::string& configName)
{
    held.doc.reset();
    const std::string path = configPath ? configPath(configName) : std::string();
    if (!Present(path))
        return;
    if (!held.LoadFile(path)) {
        // Start from an empty document; the save keeps the unreadable file aside.
        held.doc.reset();
        ModWarning({"Couldn't read", path});
    }
}

bool MODSet::SaveHeld(XMLParser& held, const std::string& configName)
{
    const std::string path = configPath ? configPath(configName) : std::string();
    // A configuration name the file reference does not list answers a marker, not a path:
    // nothing is written then.
    if (FileManager::IsMissingPath(path)) {
        ModWarning({"Couldn't save", configName});
        return false;
    }
    bool refused = false;
    if (held.SaveFileKeepBroken(path, &refused))
        return true;
    // A file the card gate held back the gate has named, with why.
    if (!refused)
        ModWarning({"Couldn't save", path});
    return false;
}

// Puts the modulator's current constants in both the held user document and the in-memory default
// set, so a later load of "default" gives the captured values without reading the file again. The
// caller holds setsMtx and does the saving.
void MODSet::CaptureInto(Mod* mod)
{
    // The user's file is read in before the first change, because the save writes the whole
    // document and would otherwise drop the other modulators' entries.
    if (!XUserMod.doc.child("mod"))
        LoadHeld(XUserMod, "user_mod_modulators");
    RemoveFirstMod(XUserMod.doc, mod->name);

    // The order here is setsMtx, then paramsMtx. Taking setsMtx while holding paramsMtx elsewhere
    // could deadlock against this.
    PLock plock(mod->paramsMtx);
    Entries& defaults = modSets["default"][mod->name];
    const std::string& N = mod->name;
    pugi::xml_node m = XUserMod.doc.append_child("mod");
    m.append_attribute("name").set_value(N.c_str());
    for (int i = 0; i < mod->fMaxParamsCount; ++i) {
        const std::string k = std::to_string(i);
        const std::string c = FloatText(mod->fParamsLocalConstants[i]);
        const std::string mx = FloatText(mod->fParams_max[i]);
        const std::string curve = std::to_string(mod->fParams_curve[i]);
        pugi::xml_node f = m.append_child("f");
        f.append_attribute("i").set_value(k.c_str());
        f.append_attribute("m").set_value(mod->fParamsModNames[i].c_str());
        f.append_attribute("c").set_value(c.c_str());
        f.append_attribute("mx").set_value(mx.c_str());
        f.append_attribute("fmap").set_value(curve.c_str());
        defaults["FMODSET_" + N + "_" + k] = mod->fParamsModNames[i];
        defaults["FSET_" + N + "_" + k] = c;
        defaults["FMAX_" + N + "_" + k] = mx;
        defaults["FCURVE_" + N + "_" + k] = curve;
    }
    for (int j = 0; j < mod->iMaxParamsCount; ++j) {
        const std::string k = std::to_string(j);
        const std::string c = std::to_string(mod->iParamsLocalConstants[j]);
        pugi::xml_node n = m.append_child("i");
        n.append_attribute("i").set_value(k.c_str());
        n.append_attribute("c").set_value(c.c_str());
        defaults["ISET_" + N + "_" + k] = c;
    }
}

void MODSet::CaptureCurrentModSet(Mod* mod)
{
    if (!mod)
        return;
    PLock lock(setsMtx);
    CaptureInto(mod);
    SaveHeld(XUserMod, "user_mod_modulators");
}

// Captures the modulators first and writes the file once at the end, all under one lock, so no
// other capture gets in between.
bool MODSet::CaptureAllModset()
{
    PLock lock(setsMtx);
    for (Mod* m : AllMods())
        CaptureInto(m);
    return SaveHeld(XUserMod, "user_mod_modulators");
}

void MODSet::SaveOverride(Mod* mod)
{
    if (!mod)
        return;
    XMLParser tmp;
    // Done before setsMtx is taken, because writing the settings locks the modulator only for as
    // long as the copy takes.
    mod->WriteXMLSettings(tmp.doc);
    {
        PLock lock(setsMtx);
        if (!XOverride.doc.child("mod"))
            LoadHeld(XOverride, "user_mod_overrides");
        RemoveFirstMod(XOverride.doc, mod->name);
        XOverride.doc.append_copy(tmp.doc.child("mod"));
        SaveHeld(XOverride, "user_mod_overrides");
    }
    // Brings the in-memory set in line with what was just put in the document; without it LoadMod
    // would go on applying the older override.
    ExtractOverrideSet(mod);
}

void MODSet::LoadOverride(Mod* mod)
{
    if (mod)
        mod->LoadModulationSet();
}

void MODSet::addEventFunc(const std::string& category, const std::string& funcClass, const std::string& shortName,
                          const std::string& longName, const std::string& description)
{
    if (E)
        E->addFuncInfo(funcClass, category, shortName, longName, description);
}

// Looks up with find rather than operator[], so asking for an unknown name does not create an
// empty set. A missing entry and an empty one both answer an empty string.
std::string MODSet::SetEntry(const std::string& setName, const std::string& modName, const std::string& key)
{
    PLock lock(setsMtx);
    auto set = modSets.find(setName);
    if (set == modSets.end())
        return std::string();
    auto mod = set->second.find(modName);
    if (mod == set->second.end())
        return std::string();
    auto it = mod->second.find(key);
    return it == mod->second.end() ? std::string() : it->second;
}

// Builds the set and binds its outputs only when the defaults were read; otherwise it returns null
// with the reason in error. On success error is empty. The matrix must not be null, since
// BindOutputs uses it directly.
std::unique_ptr<MODSet> CreateModSet(ConfigPathLookup configPath, ModMatrix* matrix, EventSystem* events,
                                     std::string& error)
{
    auto set = std::make_unique<MODSet>(std::move(configPath), matrix, events, 8, 4, 4);
    error = set->startError;
    if (!error.empty())
        return nullptr;
    set->BindOutputs(matrix);
    return set;
}
