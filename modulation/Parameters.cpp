/*
 * Turns stored parameter settings into the values an owner reads each frame, and lets text
 * commands change those settings. InitFParams sizes the float tables, empties the int ones and
 * registers one text setter per field and parameter; AddIParams then appends int parameters one at
 * a time. The setters parse their text first and write the table under paramsMtx, and
 * GenerateLocalParams reads the same tables under that lock to fill local_fParams and
 * local_iParams. E has to be set before the tables are built, or no setter is registered.
 */
#include "modulation/Parameters.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "core/EventSystem.h"
#include "modulation/ModMatrix.h"

using Lock = std::lock_guard<std::recursive_mutex>;

Parameters::Parameters(ModMatrix* matrix) : MATRIX(matrix) {}

// Leaves out untouched on failure, so a caller keeps its old value. "0.5abc" gives 0.5, while
// "abc", "inf" and "nan" are refused.
bool Parameters::ParseLeadingFloat(const std::string& text, float& out)
{
    const char* s = text.c_str();
    char* end = nullptr;
    float v = std::strtof(s, &end);
    // Too large a number reads as infinity and is refused; one too small for a float reads
    // as (nearly) 0 and is kept.
    if (end == s || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

bool Parameters::ParseLeadingInt(const std::string& text, int& out)
{
    const char* s = text.c_str();
    char* end = nullptr;
    // strtol sets errno only on failure, so an ERANGE left by an earlier call would reject a good
    // number.
    errno = 0;
    long v = std::strtol(s, &end, 10);
    // Where long is wider than int the range test catches the excess; where both have the same
    // width strtol clamps the result and only ERANGE tells.
    if (end == s || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

namespace {

// One text setter per row: the long name is prefix, owner, "_" and index, the short one
// shortPrefix and index. For owner "LFO" and parameter 2 the first row gives "FMODSET_LFO_2" and
// "FMOD_2".
struct SetterRow {
    const char* prefix;
    const char* funcClass;
    const char* shortPrefix;
    const char* description;
    void (Parameters::*apply)(int, const std::string&);
};

} // namespace

// Starts the tables afresh, int parameters included, so AddIParams calls belong after it. The name
// mapping is not cleared. A negative n counts as 0.
void Parameters::InitFParams(int n, const std::string& owner)
{
    if (n < 0)
        n = 0;
    {
        Lock lock(paramsMtx);
        paramsOwner = owner;
        fParamsCount = 0;
        fMaxParamsCount = n;
        iParamCount = 0;
        iMaxParamsCount = 0;
        iParams.clear();
        local_iParams.clear();
        iParamsLocalConstants.clear();
        iParamsNames.clear();
        iParamsEnums.clear();

        // These vectors share one index and one length, which is why checking an index against
        // fMaxParamsCount is enough for all of them. Refilling may move their storage, so an
        // address taken inside local_fParams does not outlast this call.
        fParams.assign(n, nullptr);
        local_fParams.assign(n, 0.0f);
        fParams_min.assign(n, 0.0f);
        fParams_max.assign(n, 1.0f);
        fParams_mode.assign(n, 0);
        fParams_system_default.assign(n, 0.5f);
        fParams_curve.assign(n, 0);
        fParamsLocalConstants.assign(n, 0.5f);
        fParamsNames.assign(n, "None");
        fParamsModNames.assign(n, "None");
        // 1 keeps a name out of ClearFParamsNames; RegisterFParamNameMapping sets it to 0.
        fParamsLockedNames.assign(n, 1);
        fParamsJoystickMap.assign(n, 0);
    }

    // Registered without holding the table lock: the registry calls back into the setters.
    if (!E)
        return;
    static const SetterRow rows[] = {
        {"FMODSET_", "MODMAPPING", "FMOD_", "Sets CV mod source", &Parameters::SetFModMap},
        {"FSET_", "FLOATSET", "FSET_", "Sets float parameter default value", &Parameters::FSetText},
        {"FMIN_", "FLOATMIN", "FMIN_", "Sets float parameter min value", &Parameters::FMinText},
        {"FMAX_", "FLOATMAX", "FMAX_", "Sets float parameter max value", &Parameters::FMaxText},
        {"FMODE_", "FLOATMODE", "FMODE_", "Sets float parameter mode", &Parameters::FModeText},
        {"FCURVE_", "FLOATCURVE", "FCURVE_", "Sets float curve mapping", &Parameters::FCurveText},
        {"JSET_", "JOYSTICKSET", "JSET_", "Sets joystick mapping", &Parameters::JSetText},
    };
    for (int i = 0; i < n; ++i) {
        std::string idx = std::to_string(i);
        for (const SetterRow& row : rows) {
            std::string longName = std::string(row.prefix) + owner + "_" + idx;
            addEventFunc(owner, row.funcClass, row.shortPrefix + idx, longName, row.description);
            auto apply = row.apply;
            // The setter holds this object's address and copies of i and apply, so the object has
            // to live as long as the setter can be called.
            E->AddFunc1Arg(longName, [this, i, apply](const std::string& a) { (this->*apply)(i, a); }, 0);
        }
    }
}

// Returns the new parameter's position, which the other int calls take as their index. It equals
// the count before the append, and all the int tables grow together to keep that position common.
int Parameters::AddIParams(const std::string& name, const std::string& owner)
{
    int index;
    {
        Lock lock(paramsMtx);
        index = iMaxParamsCount;
        iParams.push_back(nullptr);
        local_iParams.push_back(0);
        iParamsLocalConstants.push_back(0);
        iParamsNames.push_back(name);
        iParamsEnums.emplace_back();
        ++iMaxParamsCount;
    }
    if (E) {
        std::string idx = std::to_string(index);
        std::string longName = "ISET_" + owner + "_" + idx;
        addEventFunc(owner, "INTSET", "ISET_" + idx, longName, "Sets int parameter local value");
        E->AddFunc1Arg(longName, [this, index](const std::string& a) { ISetText(index, a); }, 0);
    }
    return index;
}

void Parameters::AddIParamsEnumSetting(int index, const std::string& label)
{
    Lock lock(paramsMtx);
    if (index < 0 || index >= iMaxParamsCount)
        return;
    iParamsEnums[index].push_back(label);
}

void Parameters::AddIParamsEnumSettingRange(int index, int start, int end)
{
    Lock lock(paramsMtx);
    if (index < 0 || index >= iMaxParamsCount)
        return;
    // Both ends are included, and an end below start adds nothing. The stored value is a label's
    // position, not its number: for 1 to 4, value 0 shows "1" and value 3 shows "4".
    for (long v = start; v <= end; ++v)
        iParamsEnums[index].push_back(std::to_string(v));
}

// Expects v already clamped to 0..1. Curve 1 inverts, 2 rises to a peak at the middle and 3 dips
// to 0 there: v = 0.25 gives 0.75, 0.5 and 0.5, and v = 0.5 gives 0.5, 1 and 0.
float Parameters::ApplyCurve(int curve, float v)
{
    switch (curve) {
    case 1:
        return 1.0f - v;
    case 2:
        return v <= 0.5f ? 2.0f * v : 1.0f - 2.0f * (v - 0.5f);
    case 3:
        return v <= 0.5f ? 1.0f - 2.0f * v : 2.0f * (v - 0.5f);
    default:
        return v;
    }
}

// Source, constant and joystick are combined in the 0..1 domain, and the range is applied last.
// With mode 2, constant 0.5, source 0.75, curve 1 and range 10 to 20, the sum 1.25 clamps to 1,
// inverts to 0 and yields 10.
void Parameters::GenerateLocalParams()
{
    Lock lock(paramsMtx);
    for (int i = 0; i < fMaxParamsCount; ++i) {
        const float c = fParamsLocalConstants[i];
        const float* src = fParams[i];
        float v;
        switch (fParams_mode[i]) {
        case 0:
            v = src ? CellLoad(src) : c;
            break;
        case 2:
            v = src ? c + CellLoad(src) : c;
            break;
        case 3:
            v = src ? c - CellLoad(src) : c;
            break;
        case 4:
            // Without a source this mode gives 0, not the constant as the other modes do.
            v = src ? CellLoad(src) : 0.0f;
            break;
        default: // 1, and any mode the system does not define: the constant
            v = c;
            break;
        }
        // The offset is added before the clamp, so the stick cannot push a value out of its range,
        // and in every mode, the constant one included.
        if (int map = fParamsJoystickMap[i]) {
            const float* joy = map == 1 ? joystick_x : joystick_y;
            if (joy)
                v += CellLoad(joy);
        }
        // NaN compares false with both limits and would pass the clamps below.
        if (std::isnan(v))
            v = 0.0f;
        if (v > 1.0f)
            v = 1.0f;
        if (v < 0.0f)
            v = 0.0f;
        v = ApplyCurve(fParams_curve[i], v);
        const float mn = fParams_min[i];
        const float mx = fParams_max[i];
        // A minimum above the maximum is allowed and reverses the direction of the parameter.
        CellStore(&local_fParams[i], mn + (mx - mn) * v);  // the menu reads the output macros live
    }
    // Int values get no clamp here: a source cell's value is passed on as it stands, even past the
    // last label.
    for (int j = 0; j < iMaxParamsCount; ++j)
        local_iParams[j] = iParams[j] ? CellLoad(iParams[j]) : iParamsLocalConstants[j];
}

// Detaches sources and joystick but keeps constants, ranges, modes and curves; InitializeForLoad
// resets those and leaves the sources alone.
void Parameters::ResetModSources()
{
    Lock lock(paramsMtx);
    for (int i = 0; i < fMaxParamsCount; ++i) {
        fParams[i] = nullptr;
        fParamsJoystickMap[i] = 0;
        fParamsModNames[i] = "None";
    }
    for (int j = 0; j < iMaxParamsCount; ++j)
        iParams[j] = nullptr;
}

void Parameters::InitializeForLoad()
{
    Lock lock(paramsMtx);
    for (int i = 0; i < fMaxParamsCount; ++i) {
        fParams_min[i] = 0.0f;
        fParams_max[i] = 1.0f;
        fParams_mode[i] = 0;
        fParams_curve[i] = 0;
        fParamsLocalConstants[i] = fParams_system_default[i];
    }
    for (int j = 0; j < iMaxParamsCount; ++j)
        iParamsLocalConstants[j] = 0;
}

// Call it after InitFParams, which locks every name again. A key registered twice points to the
// later index, while the earlier index stays unlocked.
void Parameters::RegisterFParamNameMapping(const std::string& key, int index)
{
    Lock lock(paramsMtx);
    if (index < 0 || index >= fMaxParamsCount)
        return;
    fParamsNameMapping[key] = index;
    fParamsLockedNames[index] = 0;
}

void Parameters::UpdateFParamsNames(const std::map<std::string, std::string>& labels)
{
    Lock lock(paramsMtx);
    for (const auto& kv : labels) {
        auto it = fParamsNameMapping.find(kv.first);
        if (it == fParamsNameMapping.end())
            continue;
        int index = it->second;
        // The mapping outlives InitFParams, so a stored index may lie past a table that has since
        // become smaller.
        if (index < 0 || index >= fMaxParamsCount)
            continue;
        fParamsNames[index] = kv.second.empty() ? "None" : kv.second;
    }
}

void Parameters::ClearFParamsNames()
{
    Lock lock(paramsMtx);
    for (int i = 0; i < fMaxParamsCount; ++i)
        if (fParamsLockedNames[i] == 0)
            fParamsNames[i] = "None";
}

void Parameters::addEventFunc(const std::string& category, const std::string& funcClass, const std::string& shortName,
                              const std::string& longName, const std::string& description)
{
    if (E)
        E->addFuncInfo(funcClass, category, shortName, longName, description);
}

// The cell pointer and the source name change together under the lock, so a holder of paramsMtx
// sees a matching pair.
void Parameters::SetFModMap(int index, const std::string& name)
{
    bool unknown = false;
    {
        Lock lock(paramsMtx);
        if (index < 0 || index >= fMaxParamsCount)
            return;
        if (name == "None") {
            fParams[index] = nullptr;
            fParamsModNames[index] = name;
            return;
        }
        // The name comes from outside, so the Find call is used: GetModPointer would return a
        // spare cell and record a program fault. Without a matrix every name but "None" counts as
        // unknown.
        float* cell = MATRIX ? MATRIX->FindModPointer(name) : nullptr;
        if (cell) {
            fParams[index] = cell;
            fParamsModNames[index] = name;
        } else {
            fParams[index] = nullptr;
            fParamsModNames[index] = "None";
            unknown = true;
        }
    }
    // Warned after the lock is released, so the warning sink does not run while paramsMtx is held.
    if (unknown)
        ModWarning({"Unknown mod source", "\"" + name + "\"", paramsOwner + " param " + std::to_string(index)});
}

namespace {

// Overloads that let StoreLeadingNumber pick the reader by the table's element type.
bool ParseLeading(const std::string& text, float& out) { return Parameters::ParseLeadingFloat(text, out); }
bool ParseLeading(const std::string& text, int& out) { return Parameters::ParseLeadingInt(text, out); }

} // namespace

// Fits only tables as long as the float parameters, since the index is checked against
// fMaxParamsCount. The text is parsed before locking, and a bad one leaves the entry as it was.
template <class T>
void Parameters::StoreLeadingNumber(std::vector<T>& table, int i, const std::string& arg)
{
    T v;
    if (!ParseLeading(arg, v))
        return;
    Lock lock(paramsMtx);
    if (i >= 0 && i < fMaxParamsCount)
        table[i] = v;
}

void Parameters::FSetText(int i, const std::string& arg)
{
    StoreLeadingNumber(fParamsLocalConstants, i, arg);
}

void Parameters::FMinText(int i, const std::string& arg)
{
    StoreLeadingNumber(fParams_min, i, arg);
}

void Parameters::FMaxText(int i, const std::string& arg)
{
    StoreLeadingNumber(fParams_max, i, arg);
}

// Reads a float, unlike the other int fields, so ".9" is accepted as 0 and "1e0" as 1.
void Parameters::FModeText(int i, const std::string& arg)
{
    float v;
    // INT_MAX rounds up to 2147483648 as a float, one past the int range, so equality has to be
    // refused too; casting such a value would be undefined.
    if (!ParseLeadingFloat(arg, v) || v <= static_cast<float>(INT_MIN) || v >= static_cast<float>(INT_MAX))
        return;
    Lock lock(paramsMtx);
    if (i >= 0 && i < fMaxParamsCount)
        fParams_mode[i] = static_cast<int>(v); // truncates toward zero
}

void Parameters::FCurveText(int i, const std::string& arg)
{
    StoreLeadingNumber(fParams_curve, i, arg);
}

void Parameters::JSetText(int i, const std::string& arg)
{
    StoreLeadingNumber(fParamsJoystickMap, i, arg);
}

void Parameters::ISetText(int j, const std::string& arg)
{
    int v;
    if (!ParseLeadingInt(arg, v))
        return;
    SetIParam(j, v);
}

// The limit is the number of labels present now, so add labels before setting a value. With three
// labels 7 becomes 2 and -1 becomes 0; without labels the value is stored unchanged.
void Parameters::SetIParam(int j, int value)
{
    Lock lock(paramsMtx);
    if (j < 0 || j >= iMaxParamsCount)
        return;
    const int labels = static_cast<int>(iParamsEnums[j].size());
    if (labels > 0) {
        if (value >= labels)
            value = labels - 1;
        if (value < 0)
            value = 0;
    }
    iParamsLocalConstants[j] = value;
}

std::string Parameters::GetIParamLabel(int j) const
{
    Lock lock(paramsMtx);
    if (j < 0 || j >= iMaxParamsCount)
        return std::string();
    const int v = iParamsLocalConstants[j];
    const std::vector<std::string>& labels = iParamsEnums[j];
    // Also covers a parameter without labels, whose list is empty.
    if (v < 0 || v >= static_cast<int>(labels.size()))
        return std::string();
    return labels[v];
}

// The dead zone is taken off both the travel and the span, so the output starts from 0 at its edge
// without a jump. With centre 13000, minimum 1000, maximum 25000, dead zone 1000 and J = 1, raw
// 19500 gives 5500 / 11000 = 0.5 and raw 6500 gives -0.5.
float JoystickDeflection(int16_t raw, int16_t centre, int16_t minimum, int16_t maximum, int16_t deadZone, float J)
{
    const int d = static_cast<int16_t>(raw - centre);
    float v;
    if (d > 0) {
        const int moved = d < deadZone ? 0 : d - deadZone;
        const int span = maximum - centre - deadZone;
        v = span > 0 ? static_cast<float>(moved) / static_cast<float>(span) : 0.0f;
        if (v > 1.0f)
            v = 1.0f;
    } else {
        // Here d is zero or negative, so adding the dead zone moves it toward 0, and the quotient
        // keeps the negative sign.
        const int moved = -d < deadZone ? 0 : d + deadZone;
        const int span = centre - minimum - deadZone;
        v = span > 0 ? static_cast<float>(moved) / static_cast<float>(span) : 0.0f;
        if (v < -1.0f)
            v = -1.0f;
    }
    return v * J;
}
