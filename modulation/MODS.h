// The modulators computed every frame (8 LFOs, 4 envelopes, 4 arithmetic combiners) and the
// modulator set that owns them, updates them, and keeps their "default" and "overrides"
// modulation sets with the files behind them.
//
// Per frame (main thread): MODSet::Render() updates every LFO, then every envelope, then
// every combiner; each writes its output into its bound matrix cell ("LFO 1".."MATH 4").
//
// Threads: a modulator's update, randomisation, reset and gate run under its `paramsMtx`
// (see Parameters.h); the sets and the held documents are guarded by MODSet::setsMtx.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/EventTables.h"
#include "core/XMLParser.h"
#include "modulation/Parameters.h"

class EventSystem;
class ModMatrix;
class MODSet;

// Smoothing coefficient s(x) = 1 - 0.1 / ((2x)^3 + 0.1), the cube in single precision;
// x is taken within 0..1. Used as out = (1 - s) * new + s * out once per frame.
double SmoothCoefficient(float x);

class Mod : public Parameters {
public:
    std::string name;
    std::atomic<int> globalOverride{0};
    std::atomic<int> overrideChanged{0};
    MODSet* MOD = nullptr;

    Mod(ModMatrix* matrix, MODSet* set) : Parameters(matrix), MOD(set) {}
    // Takes its parameter setters out of the registry, so a command arriving later finds
    // nothing to call instead of a modulator that is gone.
    ~Mod();

    // Appends this modulator's `mod` element (the form of presets and saved overrides).
    void WriteXMLSettings(pugi::xml_node parent);
    // Applies the set that fits the override state (see MODSet).
    void LoadModulationSet();
    // First edit of an active override since its last save or load: marks it and tells the
    // menu (MODSet::onOverrideChanged).
    void checkOverrideModChanged();
};

class LFO : public Mod {
public:
    double accum = 0.0;
    int lastMode = -1;
    float* value = nullptr;
    float nSaveValue = 0.0f;
    float nHist[78] = {};
    int nHistPtr = 0;

    LFO(ModMatrix* matrix, EventSystem* events, int index, MODSet* set);

    void MapValue(float* cell);
    void Render();
    double CalcValue(double phase);
    double GetPhase();
    double GenIncr();
    float GetValue() const;
    void Random();
    void CheckAndMapFParamsNames();
    void ResetPhase();
};

class ENV : public Mod {
public:
    float accum = 0.0f;
    int state = 0; // 0 idle, 1 rise, 2 fall, 3 hold
    int gate = 0;
    float* value = nullptr;

    ENV(ModMatrix* matrix, EventSystem* events, int index, MODSet* set);

    void MapValue(float* cell);
    void Render();
    float CalcValue(float p, int segment);
    float GetPhase();
    double GenIncr();
    float GetValue() const;
    void Random();
    // Gate level 1 starts the rise from 0 and holds the gate; any other level releases it.
    void Trigger(int level);
    static double mix(double a, double b, double u) { return a * (1.0 - u) + b * u; }
};

class MATH : public Mod {
public:
    float* value = nullptr;
    float mHist[78];
    int mHistPtr = 0;
    float mSaveValue = 0.0f;

    MATH(ModMatrix* matrix, EventSystem* events, int index, MODSet* set);

    void MapValue(float* cell);
    void Render();
    float CalcValue();
    float GetValue() const;
    void Random();
};

enum mlistType { isLFO = 0, isENV = 1, isMATH = 2 };

struct MListItem {
    alistType type = isHeader;
    mlistType objType = isLFO;
    int index = 0;
    int isOverride = 0;
    Parameters* params = nullptr;
    Mod* obj = nullptr;
    std::string text;
};
using MListTable = std::vector<MListItem>;

// Resolves a configuration name ("default_mod_modulators", "user_mod_modulators",
// "user_mod_overrides") to a path; the program passes the file manager's lookup.
using ConfigPathLookup = std::function<std::string(const std::string& configName)>;

class MODSet {
public:
    using Entries = std::map<std::string, std::string>;          // setter long name -> argument
    using ModSet = std::map<std::string, Entries>;               // modulator name -> entries

    int maxLFOs = 0, maxENVs = 0, maxMATHs = 0;
    EventSystem* E = nullptr;
    std::vector<std::unique_ptr<LFO>> lfos;
    std::vector<std::unique_ptr<ENV>> envs;
    std::vector<std::unique_ptr<MATH>> maths;
    XMLParser XUserMod;
    ConfigPathLookup configPath;
    std::map<std::string, ModSet> modSets;                      // "default", "overrides"
    XMLParser XOverride;

    // Empty after a good start; otherwise the reason the installation's default set could
    // not be read (the program then stops, see CreateModSet).
    std::string startError;
    // Called once per modulator whose active override gets its first unsaved edit. Empty by
    // default; start-up points it at the menu's count of changed overrides
    // (MenuState::IncrLEMOverrideChanged).
    std::function<void()> onOverrideChanged;
    mutable std::recursive_mutex setsMtx;

    MODSet(ConfigPathLookup configPath, ModMatrix* matrix, EventSystem* events, int nLFOs, int nENVs, int nMATHs);
    // Takes "LFO_Reset" and the envelope gates out of the registry (see ~Mod).
    ~MODSet();
    MODSet(const MODSet&) = delete;
    MODSet& operator=(const MODSet&) = delete;

    // Binds each modulator's output to its slot ("LFO 1".., "ENV 1".., "MATH 1"..).
    void BindOutputs(ModMatrix* matrix);
    // Once per frame on the main thread: LFOs, then envelopes, then combiners.
    void Render();

    LFO* GetLFO(int i);
    ENV* GetENV(int i);
    MATH* GetMATH(int i);
    // The modulator a name selects: the kind is the first of "LFO", "ENV", "MATH" found in
    // the name, the index the number after the first blank, counted from 1 ("ENV 3" is the
    // third envelope). nullptr without a kind word, without a number or out of range.
    Mod* GetMOD(const std::string& name);
    // Whether `name` is exactly one of the modulators' names.
    bool IsModName(const std::string& name) const;
    std::vector<std::string> GetMODNames() const;
    MListTable GetTable();

    void ResetNonfreeLFOs();
    void LFOReset(const std::string& text);
    void ENVTrigger(int index, const std::string& level);
    void ENVTrigger_1(const std::string& level) { ENVTrigger(0, level); }
    void ENVTrigger_2(const std::string& level) { ENVTrigger(1, level); }
    void ENVTrigger_3(const std::string& level) { ENVTrigger(2, level); }
    void ENVTrigger_4(const std::string& level) { ENVTrigger(3, level); }

    // Appends the top-level `mods` element (all modulators) to a document being saved.
    void WriteXMLSettings(pugi::xml_node document);
    void BuildModulationSets(pugi::xml_node document, const std::string& setName, Mod* mod = nullptr);
    void ProcessXMLNode(pugi::xml_node modElement, const std::string& setName);
    void LoadMod(const std::string& setName, Mod* mod);
    void ExtractOverrideSet(Mod* mod);
    int OverrideSetExists(Mod* mod);
    void CaptureCurrentModSet(Mod* mod);
    // Every modulator's settings become the default set, in memory and in
    // "user_mod_modulators". False when the file was not written (the writer has said why).
    bool CaptureAllModset();
    void SaveOverride(Mod* mod);
    void LoadOverride(Mod* mod);
    void addEventFunc(const std::string& category, const std::string& funcClass, const std::string& shortName,
                      const std::string& longName, const std::string& description);

    // A copy of one set entry, empty when missing (for the menu and tests).
    std::string SetEntry(const std::string& setName, const std::string& modName, const std::string& key);

private:
    std::vector<Mod*> AllMods() const;
    void CaptureInto(Mod* mod);
    bool SaveHeld(XMLParser& held, const std::string& configName);
    void LoadHeld(XMLParser& held, const std::string& configName);
    bool LoadOptionalFile(const std::string& configName, const std::string& setName);
};

// Start-up: creates the modulator set with 8 LFOs, 4 envelopes and 4 combiners, binds their
// outputs to their slots. nullptr, with the line saying why in `error`, when the
// installation's default set cannot be read (start-up then stops).
std::unique_ptr<MODSet> CreateModSet(ConfigPathLookup configPath, ModMatrix* matrix, EventSystem* events,
                                     std::string& error);
