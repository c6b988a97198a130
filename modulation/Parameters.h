// The parameter tables of every node, modulator and the performance: float parameters
// evaluated once per frame from a constant, an optional modulation source, an optional
// joystick offset, a clamp, a response curve and a min..max range; and small int settings
// that index a list of labels.
//
// Every field is also reachable by name: InitFParams and AddIParams register one setter per
// field and parameter, "<PREFIX><owner>_<index>" with the prefixes FMODSET_, FSET_, FMIN_,
// FMAX_, FMODE_, FCURVE_, JSET_ and ISET_ (one text argument each).
//
// Threads: the setters, GenerateLocalParams and the name operations hold `paramsMtx`. Code
// that touches the tables directly from another thread than the main one (menu pages, which
// read the names and values or edit fields in place) holds it too. The lock is recursive, so
// a holder may call the setters.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class EventSystem;
class ModMatrix;

class Parameters {
public:
    // --- float parameters (n entries each, allocated by InitFParams) ---
    int fParamsCount = 0;
    int fMaxParamsCount = 0;
    std::vector<float*> fParams;                 // modulation source cell, nullptr for none
    std::vector<float> local_fParams;            // evaluated values of the last frame
    std::vector<float> fParams_min;
    std::vector<float> fParams_max;
    std::vector<int> fParams_mode;               // 0 AUTO, 1 DEF, 2 DEF+MOD, 3 DEF-MOD, 4 MOD
    std::vector<float> fParams_system_default;
    std::vector<int> fParams_curve;              // 0..3
    std::vector<float> fParamsLocalConstants;    // the user's value ("DEF")
    std::vector<std::string> fParamsNames;
    std::vector<std::string> fParamsModNames;    // source slot name, "None" without source
    std::map<std::string, int> fParamsNameMapping;
    std::vector<int> fParamsLockedNames;

    // --- int parameters (grow with AddIParams) ---
    int iParamCount = 0;
    int iMaxParamsCount = 0;
    std::vector<int*> iParams;
    std::vector<int> local_iParams;
    std::vector<int> iParamsLocalConstants;
    std::map<int, int> iParamsStoreAtValueNotIndex;
    std::vector<std::string> iParamsNames;
    std::vector<std::vector<std::string>> iParamsEnums;

    std::vector<int> fParamsJoystickMap;         // 0 none, 1 joystick X, other joystick Y
    float* joystick_x = nullptr;
    float* joystick_y = nullptr;
    EventSystem* E = nullptr;
    ModMatrix* MATRIX = nullptr;
    std::string paramsOwner;                     // the owner name given to InitFParams

    mutable std::recursive_mutex paramsMtx;

    explicit Parameters(ModMatrix* matrix);
    Parameters(const Parameters&) = delete;
    Parameters& operator=(const Parameters&) = delete;

    void InitFParams(int n, const std::string& owner);
    int AddIParams(const std::string& name, const std::string& owner);
    void AddIParamsEnumSetting(int index, const std::string& label);
    void AddIParamsEnumSettingRange(int index, int start, int end);

    // Once per frame, before the owner reads local_fParams / local_iParams.
    void GenerateLocalParams();

    static int GetLastCurve() { return 3; }
    // The response curve applied to v in 0..1; unknown curves leave v unchanged.
    static float ApplyCurve(int curve, float v);

    void ResetModSources();
    void InitializeForLoad();
    void RegisterFParamNameMapping(const std::string& key, int index);
    void UpdateFParamsNames(const std::map<std::string, std::string>& labels);
    void ClearFParamsNames();
    void addEventFunc(const std::string& category, const std::string& funcClass, const std::string& shortName,
                      const std::string& longName, const std::string& description);

    // "None" clears the source; a slot name becomes the source. A name that is not a slot
    // leaves the parameter without source (its source name "None") and queues a warning.
    // An index past the table does nothing.
    void SetFModMap(int index, const std::string& name);

    // Setter bodies (the registered functions call these). Each takes the argument text,
    // reads its leading number and ignores a text without one or an index past the table.
    void FSetText(int i, const std::string& arg);
    void FMinText(int i, const std::string& arg);
    void FMaxText(int i, const std::string& arg);
    void FModeText(int i, const std::string& arg);
    void FCurveText(int i, const std::string& arg);
    void JSetText(int i, const std::string& arg);
    void ISetText(int j, const std::string& arg);

    // Sets an int parameter's value; a value outside the labels of a parameter that has
    // labels is brought to the nearest label (past the last gives the last, negative gives 0).
    void SetIParam(int j, int value);
    // The label of int parameter j at its current value; empty when j or the value is out
    // of range.
    std::string GetIParamLabel(int j) const;

    // Leading-number readers of the setters: blanks skipped, trailing text ignored.
    // False when the text holds no finite number in range.
    static bool ParseLeadingFloat(const std::string& text, float& out);
    static bool ParseLeadingInt(const std::string& text, int& out);

private:
    // The setters' common body: the leading number of `arg` (read as a T) into table[i].
    template <class T>
    void StoreLeadingNumber(std::vector<T>& table, int i, const std::string& arg);
};

// Joystick reading in raw converter units to -J..J: a dead zone around the centre, then a
// linear span to the calibrated minimum and maximum. A span that leaves no room past the
// dead zone (bad calibration) gives 0 on that side instead of dividing by zero.
float JoystickDeflection(int16_t raw, int16_t centre, int16_t minimum, int16_t maximum, int16_t deadZone, float J);
