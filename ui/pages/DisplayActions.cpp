// The display functions that system settings name: the backlight previewed while its level is
// edited and put back when the editor closes, the output's corner mapping previewed, applied
// and reset, and the screen capture request. The uploads of the output's quad are GL work and
// run on the main loop's thread as process-queue jobs.
#include "ui/GUI.h"

#include "core/Utils.h"
#include "graph/OutputNode.h"
#include "hardware/PanelHardware.h"
#include "platform/CardWriteGate.h"
#include "platform/Log.h"
#include "platform/NameLookup.h"
#include "platform/Paths.h"
#include "platform/PngFile.h"

#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

// The corners in setVertexPositions order, each with the way its value moves outward.
struct Corner {
    const char* name;
    int outward;
    int reset;
};
constexpr Corner kCorners[8] = {{"MAPLLX", -2, 0}, {"MAPLLY", -2, 0},  {"MAPLRX", 2, 100}, {"MAPLRY", -2, 0},
                                {"MAPULX", -2, 0}, {"MAPULY", 2, 100}, {"MAPURX", 2, 100}, {"MAPURY", 2, 100}};

}  // namespace

void GUI::DISPLAYUpdateBacklight()
{
    if (HW)
        HW->SetBacklight(system_int_value);
}

void GUI::DISPLAYResetBacklight()
{
    if (HW && EVENTS)
        HW->SetBacklight(EVENTS->SettingInt("BACKLIGHT", 32));
}

int GUI::DISPLAYUpdateMappingSetValues()
{
    if (!outNode || !EVENTS)
        return 0;
    const systemSettingItem* row = SelectedSetting();
    const std::string selected = row ? row->name : std::string();
    float v[8];
    int edited = -1;
    for (int i = 0; i < 8; ++i) {
        if (selected == kCorners[i].name) {
            edited = i;
            v[i] = system_int_value / 100.0f;
        } else {
            v[i] = EVENTS->SettingInt(kCorners[i].name) / 100.0f;
        }
    }
    const int accepted = outNode->setVertexPositions(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    // A rejected corner goes back outward; the editor's next step applies it again.
    if (!accepted && edited >= 0)
        system_int_value += kCorners[edited].outward;
    return accepted;
}

void GUI::DISPLAYUpdateMapping()
{
    DISPLAYUpdateMappingSetValues();
    if (OutputNode* out = outNode)
        PushProcess([out] { out->loadNewVertexBuffer(); });
}

void GUI::DISPLAYResetMapping()
{
    if (!EVENTS)
        return;
    float v[8];
    for (int i = 0; i < 8; ++i) {
        EVENTS->SetSettingInt(kCorners[i].name, kCorners[i].reset);
        v[i] = kCorners[i].reset / 100.0f;
    }
    if (outNode)
        outNode->setVertexPositions(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    SaveUserSettings();
    if (OutputNode* out = outNode)
        PushProcess([out] { out->loadNewVertexBuffer(); });
}

namespace {

std::string CaptureName(int n)
{
    return PATHS().onCard(Format("SCREENCAP%04d.png", n));
}

// The number of a capture's name, 0 for any other name.
int CaptureNumber(const std::string& path)
{
    int n = 0;
    char end = 0;
    const bool capture =
        std::sscanf(std::filesystem::path(path).filename().c_str(), "SCREENCAP%d.pn%c", &n, &end) == 2 && end == 'g';
    return capture && n > 0 ? n : 0;
}

// A capture is a new file: a name taken since it was chosen (another program on the card) is
// passed over, a few times at most, never written over.
constexpr int kCaptureNameTries = 100;
// The last number a capture's name may take: a search for a free name ends.
constexpr int kLastCaptureNumber = 99999;

}  // namespace

void GUI::SYSTEMScreenCap()
{
    if (!HW)
        return;
    // The free number is looked for on the card itself: with its mount gone the card folder is
    // the bare mount point, where every name is free.
    if (!CardWriteGate::Begin(PATHS().onCard("SCREENCAP*.png")))
        return;
    std::string why;
    const int n = FirstFreeNumber(
        1, kLastCaptureNumber, [](int k, std::string* said) { return LookUpName(CaptureName(k), said); }, &why);
    if (n == 0) {
        if (why.empty())
            why = "every name up to " + CaptureName(kLastCaptureNumber) + " is taken";
        LogWarning("the screen capture not taken: %s", why.c_str());
        WarnSaveFailed(CaptureName(1));
        return;
    }
    HW->screenCapName = CaptureName(n);
    HW->capScreen = 1;
}

void GUI::WriteScreenCapture()
{
    if (!HW || !HW->capScreen || !surfData)
        return;
    HW->capScreen = 0;
    cairo_surface_flush(surface);
    // Cairo keeps each pixel blue first; the file gets the colours the panel shows.
    std::vector<unsigned char> rgb(320 * 240 * 3);
    for (size_t p = 0; p < 320 * 240; ++p) {
        rgb[p * 3 + 0] = surfData[p * 4 + 0];
        rgb[p * 3 + 1] = surfData[p * 4 + 1];
        rgb[p * 3 + 2] = surfData[p * 4 + 2];
    }
    const std::string chosen = HW->screenCapName;
    const int first = CaptureNumber(chosen);
    for (int tries = 1;; ++tries) {
        bool refused = false, taken = false;
        if (WritePngFile(HW->screenCapName, rgb.data(), 320, 240, 3, false, &refused, &taken) || refused)
            return;
        if (!taken)
            break;  // the write failed, and said why
        if (first == 0 || tries == kCaptureNameTries) {
            LogWarning("the screen capture not written: %s and the names after it up to %s are taken",
                       chosen.c_str(), HW->screenCapName.c_str());
            break;
        }
        HW->screenCapName = CaptureName(first + tries);
    }
    WarnSaveFailed(HW->screenCapName);
}
