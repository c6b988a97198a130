// The joystick calibration over the SYSTEM list: the centre page captures the resting
// position and sets the dead zone with the encoder, the range page widens the smallest and
// largest readings while the stick moves around. Done stores the seven settings, hands them to
// the joystick computation at once and saves them.
#include "ui/GUI.h"

#include "core/Utils.h"
#include "hardware/PanelHardware.h"

#include <algorithm>

namespace {

constexpr int kCx = 175, kCy = 132;

// A raw reading as a position -1..1 (2047 is the middle).
double Position(uint16_t reading)
{
    return reading / 2047.0 - 1.0;
}

}  // namespace

uint16_t GUI::JoystickReadingX() const
{
    return HW ? HW->cv.CURRENT_ADC_CV[1].load() : 2047;
}

uint16_t GUI::JoystickReadingY() const
{
    return HW ? HW->cv.CURRENT_ADC_CV[0].load() : 2047;
}

void GUI::SYSTEMSetStateJSCenter()
{
    sys_js_center_x = JoystickReadingX();
    sys_js_center_y = JoystickReadingY();
    sys_js_deadzone = static_cast<uint16_t>(EVENTS ? EVENTS->SettingInt("JOYDEAD") : 0);
    PushPage("SYSTEM/ACTION/JSCENTER", "SYS_JS_DZ_Incr", "SYS_JS_DZ_Decr");
}

void GUI::SYSTEMJSIncr(const std::string&)
{
    if (sys_js_deadzone < 500)
        sys_js_deadzone = static_cast<uint16_t>(sys_js_deadzone + 10);
}

void GUI::SYSTEMJSDecr(const std::string&)
{
    if (sys_js_deadzone > 9)
        sys_js_deadzone = static_cast<uint16_t>(sys_js_deadzone - 10);
}

void GUI::SYSTEMSetStateJSMinMax()
{
    js_xmin = js_xmax = JoystickReadingX();
    js_ymin = js_ymax = JoystickReadingY();
    PopPage();
    PushPage("SYSTEM/ACTION/JSRANGE", "", "");  // the encoder does nothing here
}

void GUI::SYSTEMJSDone()
{
    if (EVENTS) {
        EVENTS->SetSettingInt("JOYXCNT", sys_js_center_x);
        EVENTS->SetSettingInt("JOYYCNT", sys_js_center_y);
        EVENTS->SetSettingInt("JOYXMIN", js_xmin);
        EVENTS->SetSettingInt("JOYXMAX", js_xmax);
        EVENTS->SetSettingInt("JOYYMIN", js_ymin);
        EVENTS->SetSettingInt("JOYYMAX", js_ymax);
        EVENTS->SetSettingInt("JOYDEAD", sys_js_deadzone);
    }
    if (HW)
        HW->SetModulatorReferences();
    // The joystick takes the calibration at once; the panel says it is saved only once it is
    // on the card (a refused or failed write has said why).
    if (SaveUserSettings())
        QueueMessage({"Calibration saved"}, "info");
    SYSTEMJSCancel();
}

void GUI::SYSTEMJSCancel()
{
    PopPage();
    SetEncoderFuncs("SYSTEM_Next", "SYSTEM_Prev");
}

void GUI::DrawSysJSCenter()
{
    SetFontSize(12);
    const std::string info1 = "Tap stick to find deadzone", info2 = "Leave in center for Ok";
    const std::vector<std::string> none;
    DrawSelectionBox("Center Capture", &info1, &info2, nullptr, &none, 0, -1, 0, 0);
    DrawEncoder(250, 123, 1);
    SetColor(0.3f, 0.3f, 0.3f, 1);
    FillCircle(kCx, kCy, 40);
    SetColor(1, 1, 1, 1);
    // The centre follows the stick until the next step.
    const uint16_t x = JoystickReadingX(), y = JoystickReadingY();
    sys_js_center_x = x;
    sys_js_center_y = y;
    const int ox = std::clamp(static_cast<int>(-Position(x) * 75), -25, 25);
    const int oy = std::clamp(static_cast<int>(-Position(y) * 75), -25, 25);
    FillCircle(kCx + ox, kCy + oy, 2);
    SetFontSize(12);
    DrawText(235, 154, Format("X:%d", x - 2047));
    DrawText(235, 166, Format("Y:%d", y - 2047));
    DrawText(108, 178, "Zoomed");
    const int r = static_cast<int>(sys_js_deadzone / 2047.0 * 75);
    SetLineThickness(1);
    SetColor(0, 0, 0, 1);
    DrawCircle(kCx + ox, kCy + oy, r);
    SetColor(0, 0, 1, 1);
    DrawCircle(kCx, kCy, r);
    DrawText(235, 103, Format("R:%d", sys_js_deadzone));
}

void GUI::DrawSysJSRange()
{
    SetFontSize(12);
    const std::string info1 = "Move stick all around to find range";
    const std::vector<std::string> none;
    DrawSelectionBox("Range Capture", &info1, nullptr, nullptr, &none, 0, -1, 0, 0);
    SetColor(0.3f, 0.3f, 0.3f, 1);
    FillCircle(kCx, kCy, 40);
    SetColor(1, 1, 1, 1);
    const uint16_t x = JoystickReadingX(), y = JoystickReadingY();
    js_xmin = std::min(js_xmin, x);
    js_xmax = std::max(js_xmax, x);
    js_ymin = std::min(js_ymin, y);
    js_ymax = std::max(js_ymax, y);
    FillCircle(kCx + static_cast<int>(-Position(x) * 40), kCy + static_cast<int>(-Position(y) * 40), 2);
    SetFontSize(12);
    DrawText(235, 154, Format("X:%d", x - 2047));
    DrawText(235, 166, Format("Y:%d", y - 2047));
    DrawText(108, 178, "Full");
    SetLineThickness(1);
    const int a = static_cast<int>(-Position(js_xmin) * 60), b = static_cast<int>(-Position(js_xmax) * 60);
    const int c = static_cast<int>(-Position(js_ymin) * 60), d = static_cast<int>(-Position(js_ymax) * 60);
    const int px[4] = {kCx + a, kCx, kCx + b, kCx};
    const int py[4] = {kCy, kCy + c, kCy, kCy + d};
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        DrawLine(px[i], py[i], px[j] - px[i], py[j] - py[i]);
    }
}
