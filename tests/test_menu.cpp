// The menu core: its vocabulary of functions, the drawing base, the page stack and soft keys,
// the frame pump, messages and questions, played through the menu rig.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <filesystem>
#include <set>

#include "core/EventSystem.h"
#include "core/Utils.h"
#include "app/MainLoop.h"
#include "graph/NodeMaster.h"
#include "hardware/PanelHardware.h"
#include "nodes/ClipNode.h"
#include "platform/Paths.h"
#include "platform/sim/SimPlatform.h"
#include "support/ClipFiles.h"
#include "support/MenuPageTest.h"
#include "support/BuildPaths.h"
#include "support/SimPanelTest.h"
#include "support/TempDir.h"
#include "ui/GUI.h"
#include "ui/GUIFunctions.h"

namespace {

// ------------------------------------------------------------------------ vocabulary

// The whole vocabulary in registration order, each name with the kind of its argument; a
// name without argument has the plain handler, every other the one-argument handler.
TEST(MenuFunctionsTest, TableOfNamesKindsAndHandlers)
{
    // Short names keep each row of the table to a function name and one letter.
    constexpr MenuArg N = MenuArg::None, C = MenuArg::Count, S = MenuArg::Step, H = MenuArg::Hold,
                      St = MenuArg::State, V = MenuArg::Value;
    const std::vector<std::pair<std::string, MenuArg>> want = {
        // Main page and preview
        {"Main_ExitTo", N}, {"GUI_NextPreview", N},
        // FILE page (node files)
        {"FILE_Select", N}, {"FILE_Prev", C}, {"FILE_Next", C}, {"FILE_Load", N}, {"FILE_Cue", N},
        {"FILE_Select_Node", V}, {"FILE_File_Set", N}, {"FILE_SET_Prev", S}, {"FILE_SET_Next", S},
        {"FILE_SET_Ok", N}, {"FILE_SET_Cancel", N}, {"FILE_Jump", H}, {"FILE_JumpPrev", C}, {"FILE_JumpNext", C},
        // Return to the main page
        {"STATE_Return", N},
        // SAVE page (saving presets)
        {"STATE_Save", N}, {"SAVE_Add_Preset", N}, {"SAVE_Insert_Preset", N}, {"SAVE_PrevPreset", S},
        {"SAVE_NextPreset", S}, {"SAVE_Replace_Preset_Callback", N}, {"SAVE_Delete_Preset", N},
        {"SAVE_Delete_Preset_Callback", N}, {"SAVE_Delete_Preset_Callback2", N}, {"SAVE_Move_Preset", N},
        {"SAVE_Move_Preset_Callback", N}, {"SAVE_BankSelect", V},
        // PERF page (performances)
        {"STATE_Perf", N}, {"PERF_SaveLoad", N}, {"PERF_SaveLoad_CB", N}, {"PERF_New", N}, {"PERF_New_CB", N},
        {"PERF_Delete", N}, {"PERF_Delete_CB", N}, {"PERF_CopySettings", N}, {"PERF_CopySettings_CB", N},
        {"PERF_Prev", C}, {"PERF_Next", C},
        // PRESET page (preset grid)
        {"STATE_Preset", N}, {"PRESET_Grid", V}, {"PRESET_Load", V}, {"PRESET_Random", N}, {"PRESET_Delete", N},
        {"PRESET_Delete_Callback", N}, {"PRESET_Delete_Callback2", N},
        // ACTIONS and STATES pages (bindings)
        {"STATE_Actions", N}, {"STATE_States", N}, {"AS_Prev", S}, {"AS_Next", S}, {"AS_ADD_MIDI", N},
        {"AS_ADD_Gate", N}, {"AS_ADD_KB", N}, {"AS_ADD_Cancel", N}, {"AS_ADD_Ok", N}, {"AS_Remove", N},
        {"AS_ADD_Prev", S}, {"AS_ADD_Next", S}, {"AS_RM_Prev", S}, {"AS_RM_Next", S}, {"AS_RM_Ok", N},
        {"AS_RM_All", N}, {"AS_RM_Cancel", N}, {"AS_Perform", N}, {"AS_PerformState", St},
        // PARAMS page and its editors
        {"STATE_Params", N}, {"PARAMS_Prev", S}, {"PARAMS_Next", S}, {"PARAM_FileSelect", N}, {"PFILE_Prev", C},
        {"PFILE_Next", C}, {"PFILE_Load", N}, {"PFILE_Close", N}, {"PFILE_Jump", H}, {"PFILE_LiveSelect", N},
        {"PARAM_ModSelect", N}, {"PMOD_Prev", S}, {"PMOD_Next", S}, {"PMOD_ToggleJoy", N}, {"PMOD_ValMap", N},
        {"PMOD_Set", N}, {"PMOD_Close", N}, {"PARAM_ValRange", N}, {"PVAL_Prev", S}, {"PVAL_Next", S},
        {"PVAL_MinMax", N}, {"PVAL_Reset", N}, {"PVAL_SetDef", N}, {"PVAL_Close", N}, {"PVAL_QuickChange", H},
        {"PVAL_QuickPrev", S}, {"PVAL_QuickNext", S}, {"PARAM_ValMode", N}, {"PMODE_Prev", S}, {"PMODE_Next", S},
        {"PMODE_Close", N}, {"PARAM_ISetting", N}, {"PARAM_IPrev", N}, {"PARAM_INext", N}, {"PIVAL_Prev", S},
        {"PIVAL_Next", S}, {"PIVAL_Close", N}, {"TVAL_QuickChange", H}, {"TVAL_QuickPrev", S},
        {"TVAL_QuickNext", S}, {"TVAL_Reset", N}, {"TMODE_Toggle", N},
        // MACROS page
        {"STATE_Macros", N}, {"MACRO_Prev", S}, {"MACRO_Next", S}, {"MACRO_Edit", N}, {"ME_Prev", S},
        {"ME_Next", S}, {"ME_Select", N}, {"ME_Cancel", N}, {"MACRO_Mod", N}, {"MM_Prev", S}, {"MM_Next", S},
        {"MM_ToggleJoy", N}, {"MM_ValMap", N}, {"MM_Set", N}, {"MM_Close", N},
        // SYSTEM page and display settings
        {"STATE_System", N}, {"SYSTEM_Prev", S}, {"SYSTEM_Next", S}, {"SYSTEM_Action_Ok", N}, {"SYSTEM_On", N},
        {"SYSTEM_Off", N}, {"SYSTEM_Select", N}, {"SYSTEM_LIST_Prev", S}, {"SYSTEM_LIST_Next", S},
        {"SYSTEM_LIST_Ok", N}, {"SYSTEM_LIST_Default", N}, {"SYSTEM_LIST_Cancel", N},
        {"SYSTEM_LIST_Exit_Callback", N}, {"SYSTEM_JS_Page1", N}, {"SYSTEM_JS_Page2", N}, {"SYSTEM_JS_Done", N},
        {"SYSTEM_JS_Cancel", N}, {"SYS_JS_DZ_Incr", S}, {"SYS_JS_DZ_Decr", S}, {"SYSTEM_Action_Ok_Callback", N},
        {"SYSTEM_Adjust", N}, {"SYSTEM_INT_Prev", S}, {"SYSTEM_INT_Next", S}, {"SYSTEM_INT_Ok", N},
        {"SYSTEM_INT_Default", N}, {"SYSTEM_INT_Cancel", N}, {"SYSTEM_Restart", N}, {"SYSTEM_ScreenCap", N},
        {"DISPLAY_UpdateBacklight", N}, {"DISPLAY_ResetBacklight", N}, {"DISPLAY_UpdateMapping", N},
        {"DISPLAY_ResetMapping", N},
        // MODSRC page (modulation sources and overrides)
        {"STATE_ModSrc", N}, {"MODSRC_Save_ModSet", N}, {"MODSRC_Revert_ModSet", N},
        {"MODSRC_Save_ModSet_Callback", N}, {"MODSRC_Revert_ModSet_Callback", N}, {"MODSRC_Save_LEMSet", N},
        {"MODSRC_Save_LEMSet_Callback", N}, {"MODSRC_Override", N}, {"MODSRC_Prev", S}, {"MODSRC_Next", S},
        {"MODSRC_ToggleAll", N}, {"MODSRC_Toggle", N}, {"MODSRC_Save", N}, {"MODSRC_Load", N}, {"MODSRC_Back", N},
        {"MODSRC_LEMOverride", N}, {"MODSRC_LEMPrev", S}, {"MODSRC_LEMNext", S}, {"MODSRC_LEMToggleAll", N},
        {"MODSRC_LEMToggle", N}, {"MODSRC_LEMSave", N}, {"MODSRC_LEMLoad", N}, {"MODSRC_LEMBack", N},
        // MODVIEW random page
        {"MODVIEW_Random", N}, {"MODVIEW_RandSel", N}, {"MODVIEW_RandGroup", N}, {"MODVIEW_RandAll", N},
        {"MODVIEW_RandClose", N},
        // MODMAT pages (mod matrix and command maps)
        {"STATE_ModMat", N}, {"MODMAT_SelectCCMatrix", N}, {"MODMAT_SelectGMatrix", N},
        {"MODMAT_SelectMMatrix", N}, {"MODMAT_SelectKMatrix", N}, {"MODMAT_WriteSheet", N}, {"MODMAT_Back", N},
        {"MODMAT_Prev", S}, {"MODMAT_Next", S}, {"MODMAT_IncPrev", N}, {"MODMAT_QuickChange", H},
        {"MODMAT_QuickPrev", C}, {"MODMAT_QuickNext", C}, {"MODMAT_ModParamSelect", N},
        {"MODMAT_CCIgnoreMidi", N}, {"MODMAT_CCListenMidi", N}, {"MODMAT_ParamClose", N}, {"MODMATCC_Prev", C},
        {"MODMATCC_Next", C}, {"MODMAT_MMPrev", S}, {"MODMAT_MMNext", S}, {"MMODMAT_Del", N},
        {"MMODMAT_Del_CB", N}, {"MMODMAT_Add", N}, {"MMODMAT_AddPrev", C}, {"MMODMAT_AddNext", C},
        {"MMODMAT_AddOk", N}, {"MMODMAT_AddCancel", N}, {"MMODMAT_AddJump", H}, {"MMODMAT_JumpPrev", C},
        {"MMODMAT_JumpNext", C}, {"MMODMAT_Move", N}, {"MMODMAT_MovePrev", C}, {"MMODMAT_MoveNext", C},
        {"MMODMAT_MoveOk", N},
        // MOTION page
        {"MOTION_Menu", N}, {"MOTION_Invert", V}, {"MOTION_Swap", N}, {"MOTION_Smooth", N}, {"MOTION_Reverse", V},
        // MODVIEW page (modulators)
        {"STATE_ModView", N}, {"MODVIEW_Prev", S}, {"MODVIEW_Next", S}, {"MODVIEW_IPrev", N},
        {"MODVIEW_INext", N}, {"MODVIEW_QuickChange", H}, {"MODVIEW_QuickPrev", S}, {"MODVIEW_QuickNext", S},
        {"MODVIEW_Set", N}, {"LEM_Close", N}, {"LEMIVAL_Prev", S}, {"LEMIVAL_Next", S}, {"LEMFVAL_Reset", N},
        {"MODVIEW_FSet", N}, {"LEMFVAL_Prev", S}, {"LEMFVAL_Next", S}, {"MODVIEW_Jump", V},
        {"MODVIEW_JumpNext", S}, {"MODVIEW_JumpPrev", S}, {"MODVIEW_MInput", N}, {"MMOD_ValMap", N},
        {"MMOD_Set", N}, {"MMOD_Close", N}, {"MMOD_Mult", N}, {"MMODMult_Prev", S}, {"MMODMult_Next", S},
        // NODESET and FILTER pages
        {"STATE_NodeSet", N}, {"NSET_Prev", S}, {"NSET_Next", S}, {"NSET_Select", N}, {"NSET_Filter", N},
        {"NSET_Hide", N}, {"FILTER_PrevPage", N}, {"FILTER_NextPage", N}, {"FILTER_Select", V},
        {"FILTER_Reset", N}, {"FILTER_Back", N}, {"FILTER_Refilter", N},
        // HIDE pages
        {"HIDE_Back", N}, {"HIDE_Node", N}, {"HIDE_NodeSet", N}, {"HIDE_File", N}, {"HIDEN_Back", N},
        {"HIDEN_Hide", N}, {"HIDEN_Show", N}, {"HIDEN_Reset", N}, {"HIDEN_Prev", S}, {"HIDEN_Next", S},
        {"HIDENS_Back", N}, {"HIDENS_Hide", N}, {"HIDENS_Show", N}, {"HIDENS_Reset", N}, {"HIDENS_Prev", S},
        {"HIDENS_Next", S}, {"HIDEF_SelectNode", N}, {"HIDEF_PrevN", S}, {"HIDEF_NextN", S}, {"HIDEF_BackN", N},
        {"HIDEF_SelectSet", N}, {"HIDEF_PrevS", S}, {"HIDEF_NextS", S}, {"HIDEF_BackS", N}, {"HIDEF_BackF", N},
        {"HIDEF_HideF", N}, {"HIDEF_ShowF", N}, {"HIDEF_ResetF", N}, {"HIDEF_NextHidden", N}, {"HIDEF_PrevF", S},
        {"HIDEF_NextF", S},
        // SD card and user overlays
        {"SDCARD_Inserted_Rst_Callback", N}, {"DISP_UserToggle", N},
        // Live text editor
        {"LIVE_AddCallback", N}, {"LIVE_EditCallback", N}, {"TEXT_Ok", N}, {"TEXT_SendNow", N},
        {"TEXT_ClearMenu", N}, {"TEXT_Cancel", N}, {"TEXT_ClearLine", N}, {"TEXT_ClearAll", N}, {"TEXT_Up", S},
        {"TEXT_Down", S}, {"TEXT_EncMode", N}, {"TEXT_CurLeft", N}, {"TEXT_CurRight", N}, {"TEXT_Delete", N},
        {"TEXT_InsertSpace", N},
        // MOTION playback
        {"MOTION_Pause", N}, {"MOTION_Restart", N}, {"MOTION_Start", N}, {"MOTION_Stop", N},
    };
    // Pins the list itself, so an entry dropped from both the table and this list is still
    // noticed. A deliberate change of the vocabulary has to update this number and the count of
    // handlers below.
    ASSERT_EQ(want.size(), 313u);
    const auto& table = MenuFunctions();
    EXPECT_EQ(table.size(), want.size());
    // Runs to the shorter of the two sizes, so a missing or extra registration is reported by the
    // check above and does not lead to a read past the end.
    for (size_t i = 0; i < std::min(table.size(), want.size()); ++i) {
        const MenuFunction& f = table[i];
        if (f.name != want[i].first || f.kind != want[i].second) {
            // Indexed by the numeric value of MenuArg, so these words must stand in the order of
            // the enum's members.
            static const char* const kinds[] = {"none", "count", "step", "hold", "state", "value"};
            ADD_FAILURE() << "registration " << i + 1 << " is " << f.name << " (" << kinds[static_cast<int>(f.kind)]
                          << "), expected " << want[i].first << " (" << kinds[static_cast<int>(want[i].second)] << ")";
            break;  // one shifted entry would report every later one
        }
        // Exactly one of the two handler pointers may be set, and it must be the one that fits the
        // kind.
        EXPECT_TRUE(f.kind == MenuArg::None ? f.handler0 && !f.handler1 : f.handler1 && !f.handler0) << f.name;
    }

    // 302 distinct handlers: these groups of names share one, every other name has its own.
    std::vector<void (GUI::*)()> h0;
    std::vector<void (GUI::*)(const std::string&)> h1;
    for (const MenuFunction& f : table) {
        // Pointers to member functions can be compared for equality but have no ordering, so a
        // linear search takes the place of a std::set.
        if (f.handler0 && std::find(h0.begin(), h0.end(), f.handler0) == h0.end())
            h0.push_back(f.handler0);
        if (f.handler1 && std::find(h1.begin(), h1.end(), f.handler1) == h1.end())
            h1.push_back(f.handler1);
    }
    // The number follows from the groups below: seven pairs save one handler each and the group of
    // five saves four, so 313 names less 11 leave 302.
    EXPECT_EQ(h0.size() + h1.size(), 302u);
    // Returns a copy of the entry. A misspelt name gives an empty entry, and two empty entries
    // would compare equal, so the failure has to be recorded here.
    auto handlerOf = [&](const char* name) {
        for (const MenuFunction& f : table)
            if (std::string(f.name) == name)
                return f;
        ADD_FAILURE() << name;
        return MenuFunction{};
    };
    const std::vector<std::vector<const char*>> shared = {
        {"FILE_Prev", "PFILE_Prev"},
        {"FILE_Load", "PFILE_Load"},
        {"AS_ADD_Cancel", "AS_RM_Cancel"},
        {"PFILE_Close", "PMOD_Close", "PVAL_Close", "PMODE_Close", "PIVAL_Close"},
        {"SYSTEM_LIST_Cancel", "SYSTEM_INT_Cancel"},
        {"MODSRC_Override", "MODSRC_Back"},
        {"MODSRC_LEMOverride", "MODSRC_LEMBack"},
        {"LEM_Close", "MMOD_Close"},
    };
    for (const auto& group : shared)
        for (const char* other : group) {
            // Each name is compared with the first of its group on both pointers, which works for
            // handlers with and without an argument.
            EXPECT_TRUE(handlerOf(group[0]).handler0 == handlerOf(other).handler0 &&
                        handlerOf(group[0]).handler1 == handlerOf(other).handler1)
                << other;
        }
}

TEST(MenuFunctionsTest, InitRegistersEveryNameOfItsKindAndTheActions)
{
    EventSystem ev;
    GUI gui;
    // The event system and the menu refer to each other, and both links are made before Init()
    // registers the functions.
    gui.EVENTS = &ev;
    ev.G = &gui;
    ASSERT_TRUE(gui.Init());
    for (const MenuFunction& f : MenuFunctions()) {
        if (f.kind == MenuArg::None) {
            // A name must exist in one form only. If it were registered in both, a call with the
            // wrong number of arguments would run something instead of being refused.
            EXPECT_TRUE(ev.HasFunc(f.name) && !ev.HasFunc1Arg(f.name)) << f.name;
        } else {
            EXPECT_TRUE(ev.HasFunc1Arg(f.name) && !ev.HasFunc(f.name)) << f.name;
        }
        EXPECT_TRUE(ev.IsGuiSync(f.name)) << f.name;
    }
    // The motion commands on the ACTIONS page, in order: long name, short name, description.
    const std::vector<std::vector<std::string>> motion = {
        {"MOTION_Invert 0", "Invert X", "Invert Motion X"},   {"MOTION_Invert 1", "Invert Y", "Invert Motion Y"},
        {"MOTION_Swap", "Swap XY", "Swap Motion X<->Y"},      {"MOTION_Reverse 0", "Reverse X", "Reverse Motion X"},
        {"MOTION_Reverse 1", "Reverse Y", "Reverse Motion Y"}, {"MOTION_Pause", "Pause", "Pause Motion XY"},
        {"MOTION_Restart", "Restart", "Restart Motion From 0"}, {"MOTION_Start", "Start", "Start Motion From Last"},
        {"MOTION_Stop", "Stop", "Stop Motion"},
    };
    std::vector<std::vector<std::string>> listed;
    for (const std::string& longName : ev.FuncOrderOf("ACTIONS", "MOTION")) {
        // Looked up with operator[], which gives a null pointer for an unknown name, so the
        // assertion below must come before the item is read.
        const eventFuncItem* item = ev.funcInfo["ACTIONS"]["MOTION"][longName];
        ASSERT_NE(item, nullptr) << longName;
        listed.push_back({longName, item->shortName, item->description});
    }
    EXPECT_EQ(listed, motion);

    // A name called in the wrong form is not found; the right form runs.
    ev.callFunc("FILE_Next");
    ev.callFunc("FILE_Select", "3");
    // Menu functions called through the event system wait in a queue, so the page stack is looked
    // at only after the queue has run.
    gui.RunDeferred();
    EXPECT_EQ(ev.PageStack(), std::vector<std::string>{"MAIN"});
    ev.callFunc("FILE_Select");
    gui.RunDeferred();
    EXPECT_EQ(ev.PageStack(), (std::vector<std::string>{"MAIN", "FILE"}));
    EXPECT_TRUE(gui.QueuedMessages().empty());
    gui.CloseDrawing();
}

// A colour table that cannot be read, lacks the scheme or lacks a colour: the missing colours
// are the bundled ones (questions and soft keys stay visible) and a warning is queued; the
// table's own colours win where it has them. The bundled table itself warns of nothing.
TEST(ColorTableTest, BrokenTablesFallBackToTheBundledColours)
{
    TempDir dir{"lumagen-colours"};
    // Defines question_text alone, with a red of 0.5 where the bundled colour has 1.0. The
    // expected red therefore tells whose colour was used.
    const std::string onlyText = "<color_schemes><color_scheme name=\"default\"><color R=\"0.5\" G=\"0\" B=\"0\" "
                                 "A=\"1\">question_text</color></color_scheme></color_schemes>";
    const struct {
        const char* name;
        std::string content;
        float textRed;
    } cases[] = {
        {"unreadable", "<color_schemes><color_scheme name=\"default\"><color", 1.0f},
        {"other scheme", "<color_schemes><color_scheme name=\"dark\"/></color_schemes>", 1.0f},
        {"one colour", onlyText, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GUI gui;
        gui.LoadColorTable("default", dir.Write(std::string(c.name) + ".xml", c.content));
        // The count comes first because operator[] on the table would insert a missing colour and
        // hide that it was never loaded.
        ASSERT_EQ(gui.colorTable.count("question_background"), 1u);
        EXPECT_FLOAT_EQ(gui.colorTable["question_background"].b, 0.20f);
        EXPECT_FLOAT_EQ(gui.colorTable["question_background"].a, 0.95f);
        EXPECT_FLOAT_EQ(gui.colorTable["menu_fg_default"].a, 1.0f);
        EXPECT_FLOAT_EQ(gui.colorTable["question_text"].r, c.textRed);
        const std::vector<GUIMessage> queued = gui.QueuedMessages();
        // One message for the whole table, however many of its colours had to be filled in.
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].lines[0], "Colour table broken!");
    }
    GUI bundled;
    // The counterpart to the broken tables: the real one must load without a message, and its blue
    // of 0.20 is the value the fallback gave above.
    bundled.LoadColorTable("default", std::string(build_paths::kSourceBase) + "/config/color_table.xml");
    EXPECT_TRUE(bundled.QueuedMessages().empty());
    EXPECT_FLOAT_EQ(bundled.colorTable["question_background"].b, 0.20f);
}

TEST(MenuArgumentsTest, OneParserForCountsAndValues)
{
    // The text must be a plain decimal number and nothing else: blanks, a plus sign, an exponent
    // and a value too large for an int are all refused. CountSteps() gives the steps in the
    // direction asked for and 0 for the other, so "-2" is 0 up and 2 down. Text that does not
    // parse gives 0 both ways.
    struct Case {
        const char* text;
        bool ok;
        int value;
        int up, down;  // CountSteps(+1), CountSteps(-1)
    } cases[] = {
        {"3", true, 3, 3, 0},     {"-2", true, -2, 0, 2}, {"0", true, 0, 0, 0},     {"x", false, 0, 0, 0},
        {"", false, 0, 0, 0},     {"3 ", false, 0, 0, 0}, {" 3", false, 0, 0, 0},  {"+3", false, 0, 0, 0},
        {"1e3", false, 0, 0, 0},  {"99999999999", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::optional<int> v = GUI::ParseInt(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        // The value is read only when there is one, as dereferencing an empty optional is
        // undefined.
        if (v) {
            EXPECT_EQ(*v, c.value) << c.text;
        }
        EXPECT_EQ(GUI::CountSteps(c.text, +1), c.up) << c.text;
        EXPECT_EQ(GUI::CountSteps(c.text, -1), c.down) << c.text;
    }
}

// ------------------------------------------------------------------------ construction and colours

TEST(MenuObjectTest, ConstructorDefaultsAndHatch)
{
    GUI gui;
    EXPECT_EQ(gui.bWidth, 78);
    // Four soft keys and the three gaps between them: 4 * 78 is 312, which leaves 2 pixels for
    // each gap and keeps the row within the 320 pixels of the panel.
    EXPECT_EQ(4 * gui.bWidth + 3 * gui.bSpacer, 318);
    // One entry for '#' and one for each letter from A to Z.
    ASSERT_EQ(gui.jumpChars.size(), 27u);
    EXPECT_EQ(gui.jumpChars.front(), '#');
    EXPECT_EQ(gui.jumpChars.back(), 'Z');
    EXPECT_EQ(gui.params_selection, 2);
    EXPECT_EQ(gui.macroChanged, -1);
    EXPECT_EQ(gui.as_add_ptr.at("keyboard").load(), 43);
    EXPECT_EQ(gui.as_add_max.at("midi"), 127);
    EXPECT_EQ(gui.paramColor[0], 0.2f);
    // The hatch: the anti-diagonal of the tile, red and alpha bytes set.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            // Four bytes per pixel, eight pixels per row. In row 0 the set pixel is column 7, so
            // px is 28 and the bytes at 30 and 31 are 255. The casts to unsigned char keep a 255
            // from comparing as -1 where the element type is signed.
            const int px = (r * 8 + c) * 4;
            const bool on = c == 7 - r;
            EXPECT_EQ(static_cast<unsigned char>(gui.patData[px + 2]), on ? 255 : 0);
            EXPECT_EQ(static_cast<unsigned char>(gui.patData[px + 3]), on ? 255 : 0);
            EXPECT_EQ(gui.patData[px], 0);
        }
    ASSERT_NE(gui.pat, nullptr);
    // The tile is only 8 by 8 pixels; repeating it is what lets the hatch fill an area of any
    // size.
    EXPECT_EQ(cairo_pattern_get_extend(gui.pat), CAIRO_EXTEND_REPEAT);
}

// The array is both input and output. A known name replaces all four values, while an unknown one
// keeps red, green and blue and only sets alpha to 1. Names are matched by case, so "cyan" counts
// as unknown.
TEST(MenuObjectTest, SetArrayColor)
{
    float c[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    GUI::SetArrayColor("CYAN", c);
    EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{0.6f, 0.6f, 0, 1}));
    float d[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    GUI::SetArrayColor("cyan", d);
    EXPECT_EQ(std::vector<float>(d, d + 4), (std::vector<float>{0.1f, 0.2f, 0.3f, 1}));
}

TEST(MenuObjectTest, ColourTableFirstDefinitionWins)
{
    TempDir dir;
    // "Default" is skipped because the scheme name is matched by case, and the last "default"
    // loses to the earlier one, so message_text keeps a red of 0.5. The colour named later sits in
    // a second color_schemes element and is still found, so schemes of the same name add up.
    const std::string file = dir.Write("colors.xml", R"(<color_schemes>
  <color_scheme name="Default"><color R="1" G="1" B="1" A="1">message_text</color></color_scheme>
  <color_scheme name="default">
    <color R="0.5" G="0.25" B="0.125" A="1">message_text</color>
    <color R="x" G="0.5" B="0.5">no_alpha</color>
  </color_scheme>
  <color_scheme name="default"><color R="0" G="0" B="0" A="0">message_text</color></color_scheme>
</color_schemes>
<color_schemes><color_scheme name="default"><color R="1" G="1" B="1" A="1">later</color></color_scheme></color_schemes>)");
    GUI gui;
    gui.LoadColorTable("default", file);
    EXPECT_EQ(gui.colorTable["message_text"].r, 0.5f);
    EXPECT_EQ(gui.colorTable["message_text"].b, 0.125f);
    EXPECT_EQ(gui.colorTable["no_alpha"].r, 0.0f) << "a red that is not a number is 0";
    EXPECT_EQ(gui.colorTable["no_alpha"].a, 0.0f) << "a colour without A is transparent";
    EXPECT_EQ(gui.colorTable["later"].g, 1.0f);

    GUI broken;
    // The error output is captured to check that a broken file gives exactly one line and that the
    // line names the file.
    testing::internal::CaptureStderr();
    broken.LoadColorTable("default", dir.Write("broken.xml", "<color_schemes><color_scheme"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(broken.colorTable.count("question_text"), 1u) << "the bundled colours stand in";
    EXPECT_NE(err.find("broken.xml"), std::string::npos);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

// ------------------------------------------------------------------------ drawing base

class Recorder : public TextRecorder {
public:
    // Kept in the order of drawing, which the tests rely on when they compare whole lists.
    std::vector<DrawnText> texts;
    void Record(const DrawnText& t) override { texts.push_back(t); }
    std::vector<std::string> Strings() const
    {
        std::vector<std::string> s;
        for (const DrawnText& t : texts)
            s.push_back(t.text);
        return s;
    }
};

// Whether fontconfig finds an installed font with the character.
bool InstalledFontHas(char32_t cp)
{
    FcPattern* p = FcPatternCreate();
    FcCharSet* want = FcCharSetCreate();
    FcCharSetAddChar(want, cp);
    FcPatternAddCharSet(p, FC_CHARSET, want);
    // Fontconfig expects both substitutions to be applied to the pattern before it is matched. The
    // null configuration stands for the current one.
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result = FcResultNoMatch;
    bool has = false;
    // FcFontMatch() returns the closest font even when that font lacks the character, so a match
    // alone proves nothing and its character set has to be looked up.
    if (FcPattern* m = FcFontMatch(nullptr, p, &result)) {
        FcCharSet* set = nullptr;
        // The set found here belongs to the matched pattern and goes away with it. Only the set
        // and the pattern created above are released separately.
        has = FcPatternGetCharSet(m, FC_CHARSET, 0, &set) == FcResultMatch && FcCharSetHasChar(set, cp);
        FcPatternDestroy(m);
    }
    FcCharSetDestroy(want);
    FcPatternDestroy(p);
    return has;
}

// Draws on a bare 320 by 240 surface without a GUI or the rig. Tests check the pixels through At()
// and the texts, with position and size, through the recorder.
class DrawTest : public ::testing::Test {
protected:
    CairoDraw d;
    Recorder rec;
    void SetUp() override
    {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test draws on a
        // surface that did not open.
        ASSERT_TRUE(d.OpenSurface(320, 240));
        d.textRecorder = &rec;
        d.ClearScreen();
    }
    void TearDown() override { d.CloseDrawing(); }
    // Bytes blue, green, red, alpha of one pixel.
    uint32_t At(int x, int y)
    {
        // Cairo may hold back drawing, so it has to be flushed before the image memory is read
        // directly.
        cairo_surface_flush(d.surface);
        uint32_t v;
        // One row is 320 pixels of 4 bytes, hence 1280. On a little-endian machine the four bytes
        // read as 0xAARRGGBB, the form in which the tests write their expected colours.
        std::memcpy(&v, d.surfData + y * 1280 + x * 4, 4);
        return v;
    }
};

// A name in a script the menu's font lacks (Japanese file names) is drawn in an installed font
// that has it, not as the missing-glyph boxes, and measures as wide as it is drawn.
TEST_F(DrawTest, CharactersTheMenuFontLacksComeFromAFontThatHasThem)
{
    const std::string name = "\u30C6\u30B9\u30C8.mov";  // "tesuto" in katakana
    if (!InstalledFontHas(0x30C6))
        GTEST_SKIP() << "no installed font has katakana (scripts/install-deps.sh installs fonts-vlgothic)";
    // Draws on a cleared panel and returns a window 120 pixels wide and 30 high around the
    // baseline at 50. Alpha is masked off, so an untouched pixel is 0 and two texts can be
    // compared directly.
    const auto picture = [&](const std::string& text) {
        d.ClearScreen();
        d.SetFontSize(12);
        d.DrawText(10, 50, text);
        std::vector<uint32_t> px;
        for (int y = 30; y < 60; ++y)
            for (int x = 0; x < 120; ++x)
                px.push_back(At(x, y) & 0xFFFFFFu);
        return px;
    };
    // Characters of a private-use plane, which no font has: the boxes.
    const std::vector<uint32_t> boxes = picture("\U000F0000\U000F0001\U000F0002.mov");
    const std::vector<uint32_t> drawn = picture(name);
    EXPECT_TRUE(drawn != boxes) << "the katakana drawn as boxes";
    // The width measured is the width drawn: the ink ends where the measure says.
    d.SetFontSize(12);
    const int w = d.GetTextWidth(name);
    // Ends up one past the last column with ink. The text starts at x 10, so it should come to
    // about 10 + w; the tolerance of 2 leaves room for the side bearings of the last glyph.
    int inkRight = 0;
    for (int y = 30; y < 60; ++y)
        for (int x = 0; x < 120; ++x)
            if (drawn[static_cast<size_t>((y - 30) * 120 + x)] != 0)
                inkRight = std::max(inkRight, x + 1);
    EXPECT_NEAR(inkRight, 10 + w, 2);
    // Compares with the width of the extension alone, so the three characters must add more than
    // 27 pixels between them.
    EXPECT_GT(w, d.GetTextWidth(".mov") + 3 * 9) << "three full-width characters";
}

TEST_F(DrawTest, SliderThumb)
{
    // Checks two opposite corners inside the thumb and one pixel beyond each edge. From (310, 42),
    // a size of 6 by 131 ends at x 315 and y 172, so 309, 316, 41 and 173 must have another
    // colour.
    d.DrawSlider(308, 30, 155, 0, 5, 10, 0);
    // Fewer rows than a page: the thumb fills the track from its top, (310, 42) 6 x 131.
    EXPECT_EQ(At(310, 42), 0xff808080u);
    EXPECT_EQ(At(315, 172), 0xff808080u);
    EXPECT_NE(At(315, 173), 0xff808080u);
    EXPECT_NE(At(309, 100), 0xff808080u);
    EXPECT_NE(At(316, 100), 0xff808080u);
    EXPECT_NE(At(312, 41), 0xff808080u);
}

TEST_F(DrawTest, MenuTextOneTwoOrNoLines)
{
    // Two words go on two lines, each centred in the 78 pixel key, so the middle of a line lies at
    // 39.
    d.DrawMenuText("ADD PRESET", 0, 190, 78, 40, 0);
    ASSERT_EQ(rec.Strings(), (std::vector<std::string>{"ADD", "PRESET"}));
    EXPECT_LT(rec.texts[0].y, rec.texts[1].y);
    EXPECT_NEAR(rec.texts[1].x + d.GetTextWidth("PRESET") / 2.0, 39, 1.0) << "centred in the key";
    rec.texts.clear();
    // Three words do not fit the two-line form and blanks give no word at all; in both cases
    // nothing is drawn.
    d.DrawMenuText("ONE TWO THREE", 0, 190, 78, 40, 0);
    d.DrawMenuText("   ", 0, 190, 78, 40, 0);
    EXPECT_TRUE(rec.texts.empty());
}

// A name that is not UTF-8 (file names are bytes), or a multi-byte name cut in a character,
// is drawn with a replacement mark, and what is drawn after it still shows: Cairo would
// otherwise refuse the text and draw nothing more on the panel for the rest of the run.
TEST_F(DrawTest, TextThatIsNotUtf8LeavesTheDrawingWorking)
{
    const std::string bad[] = {"u_\xff\xfe", "\xe6\x97", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"};
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        d.ClearScreen();
        d.SetColor(1, 1, 1, 1);
        d.DrawText(10, 30, text);
        d.DrawCenteredText(160, 60, text);
        EXPECT_GT(d.GetTextWidth(text), 0);
        d.FillRect(100, 100, 20, 20);
        EXPECT_EQ(At(110, 110), 0xffffffffu) << "the panel still draws";
        // An error status sticks to a Cairo context and turns later drawing calls into no-ops, so
        // one bad text must not leave it set.
        EXPECT_EQ(cairo_status(d.cr), CAIRO_STATUS_SUCCESS);
    }
    // Each invalid byte gets a mark of its own, two here, and the valid character after them stays
    // intact. The literals are split before the b because it is a hex digit and would otherwise be
    // taken into the escape.
    EXPECT_EQ(ValidUtf8("a\xff\xfe\xe6\x97\xa5" "b"), "a\xef\xbf\xbd\xef\xbf\xbd\xe6\x97\xa5" "b");
    EXPECT_EQ(ValidUtf8("a\nb\tc"), "a\nb\tc");
}

TEST_F(DrawTest, TextBoxCutsLongLines)
{
    // The first line has 25 letters and is cut to 20 with three dots added, while "short" stays
    // whole. The second size is given as -12 and recorded as 12.
    d.DrawTextBox({"ABCDEFGHIJKLMNOPQRSTUVWXY", "short"}, {15, -12}, 10, 10, 200, "t", "b");
    EXPECT_EQ(rec.Strings(), (std::vector<std::string>{"ABCDEFGHIJKLMNOPQRST...", "short"}));
    EXPECT_EQ(rec.texts[1].size, 12);
}

// A message line wider than the box wraps inside it, at a blank or a separator where it can,
// so nothing is cut on either side; more lines than fit end in "...".
TEST_F(DrawTest, CenteredTextBoxWrapsLongLines)
{
    d.colorTable["fg"] = color{1, 1, 1, 1};
    const std::string error = "0:12(3): error: syntax error, unexpected ':' in /sdcard/glsl/fx/0syntax_broken.frag";
    d.DrawCenteredTextBox({"SHADER problem", error}, 160, 120, 320, "fg", "bg", 0);
    ASSERT_GE(rec.texts.size(), 4u);
    EXPECT_EQ(rec.texts[0].text, "SHADER problem");
    std::string joined, expected;
    // GetTextWidth() measures with the current font size, so it has to be set to the size of the
    // message lines before they are checked against the box.
    d.SetFontSize(15);
    // Starts at 1 to leave out the title. The other lines must stay between x 20 and 300, inside a
    // box 320 wide and centred at 160.
    for (size_t i = 1; i < rec.texts.size(); ++i) {
        const DrawnText& t = rec.texts[i];
        EXPECT_GE(t.x, 20) << t.text;
        EXPECT_LE(t.x + d.GetTextWidth(t.text), 300) << t.text;
        joined += t.text;
    }
    for (char c : error)
        if (c != ' ')
            expected += c;
    // Wrapping may drop the blank at which a line breaks, so both texts are compared without
    // blanks. That still shows any other character lost or drawn twice.
    joined.erase(std::remove(joined.begin(), joined.end(), ' '), joined.end());
    EXPECT_EQ(joined, expected);
    EXPECT_NE(rec.texts.back().text.find("0syntax_broken.frag"), std::string::npos) << "the file name stays whole";

    rec.texts.clear();
    // A word of 400 characters has no place to break, so it must be split anyway. The box stops at
    // eight lines and marks the rest with dots.
    d.DrawCenteredTextBox({std::string(400, 'x')}, 160, 120, 320, "fg", "bg", 0);
    ASSERT_EQ(rec.texts.size(), 8u);
    EXPECT_EQ(rec.texts.back().text.substr(rec.texts.back().text.size() - 3), "...");
}

TEST_F(DrawTest, CenteredTextBoxTakesItsBackgroundColour)
{
    d.colorTable["bg"] = color{1, 0, 0, 1};  // red as written
    d.colorTable["fg"] = color{1, 1, 1, 1};
    d.DrawCenteredTextBox({"Hello"}, 160, 120, 320, "fg", "bg", 0);
    // Sampled at x 40, to the left of the centred text, so the pixel shows the background only.
    EXPECT_EQ(At(40, 120), 0xff0000ffu) << "the table's red reaches the image blue first";
    ASSERT_EQ(rec.Strings(), std::vector<std::string>{"Hello"});
    d.DrawCenteredTextBox({"Hi"}, 160, 120, 320, "fg", "unknown", 0);
    EXPECT_EQ(At(40, 120), 0xff333333u) << "without such a colour the box stays grey";
}

TEST_F(DrawTest, PleaseWaitWalks)
{
    // Each draw shows the square for the current state and then moves the state on, here from 1 to
    // 2. The squares lie 30 pixels apart, so x 95, 125 and 155 sample neighbours.
    std::atomic<int> state{1};
    d.DrawPleaseWait(state);
    EXPECT_EQ(At(125, 120), 0xffffffffu) << "square 1 solid";
    EXPECT_EQ(At(95, 120), 0xff000000u);
    EXPECT_EQ(state.load(), 2);
    state = 7;
    d.DrawPleaseWait(state);
    EXPECT_EQ(At(155, 120), 0xffffffffu) << "state 7: square 2";
    EXPECT_EQ(At(125, 120), 0xff000000u);
}

TEST_F(DrawTest, SelectionBoxAndTriangles)
{
    std::vector<std::string> rows = {"one", "two", "three"};
    const std::string info2 = "left", info3 = "right";
    // The info lines are pointers so that each can be left out. The null first one takes no row in
    // the recorded list.
    d.DrawSelectionBox("Pick", nullptr, &info2, &info3, &rows, 1, 2, 0, 0);
    EXPECT_EQ(rec.Strings(), (std::vector<std::string>{"Pick", "left", "right", "one", "two", "three"}));
    EXPECT_EQ(rec.texts[1].y, rec.texts[2].y) << "info3 shares info2's row";
    EXPECT_EQ(rec.texts[2].x, 201);
    rec.texts.clear();
    // Without a list of rows the whole box is skipped, the title included.
    d.DrawSelectionBox("none", nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    EXPECT_TRUE(rec.texts.empty());
    d.ClearScreen();
    d.SetColor(1, 1, 1, 1);
    d.FillTriangle(10, 10, 20, 20, 9);
    EXPECT_EQ(At(15, 20), 0xff000000u) << "an unknown direction draws nothing";
}

// ------------------------------------------------------------------------ the rig

class MenuTest : public MenuPageTest {
protected:
    // Puts a page on the stack with its soft-key entries and encoder pair.
    void Enter(const std::string& page, const std::string& incr = "", const std::string& decr = "")
    {
        G.PushPage(page, incr, decr);
    }
};

TEST_F(MenuTest, ThreeDetentsCallTheIncrementNameOnceInTheSameFrame)
{
    std::vector<std::string> calls;
    // Registered like the menu's own functions, so a call waits in the queue and runs in a frame.
    EVENTS.AddFunc1Arg("RIG_Next", [&](const std::string& a) { calls.push_back("next " + a); }, 1);
    EVENTS.AddFunc1Arg("RIG_Prev", [&](const std::string& a) { calls.push_back("prev " + a); }, 1);
    Enter("RIGPAGE", "RIG_Next", "RIG_Prev");
    // Detents between two frames are added up into one call with the count as its argument.
    // Turning back calls the other name and keeps the sign, so its handler receives "-2".
    rig.Turn(3);
    rig.Frame();
    EXPECT_EQ(calls, std::vector<std::string>{"next 3"});
    rig.Turn(-2);
    rig.Frame();
    EXPECT_EQ(calls, (std::vector<std::string>{"next 3", "prev -2"}));
    // A frame without any turning must not repeat the last call.
    rig.Frame();
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(MenuTest, RootPageEncoderSwitchesNodeSetsOnTheMainThread)
{
    const std::string before = NM->CurrentNodeSet();
    // The frame only takes the encoder's turn; the node set is loaded in the main loop pass that
    // follows, so both steps are needed before the comparison.
    rig.Turn(2);
    rig.Frame();
    rig.Main();
    EXPECT_NE(NM->CurrentNodeSet(), before);
}

TEST_F(MenuTest, DeferredAndProcessQueuesRunOneRoundLater)
{
    std::vector<std::string> order;
    EVENTS.AddFunc("RIG_Inner", [&] { order.push_back("inner"); }, 1);
    EVENTS.AddFunc("RIG_Outer", [&] { order.push_back("outer"); EVENTS.callFunc("RIG_Inner"); }, 1);
    // RIG_Outer calls RIG_Inner while the queue is being worked off. The new call waits for the
    // next frame, so a function that queues itself again cannot keep one frame from ending.
    rig.Call("RIG_Outer");
    rig.Frame();
    EXPECT_EQ(order, std::vector<std::string>{"outer"});
    rig.Frame();
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"}));

    order.clear();
    // The queue for the main loop follows the same rule: a job added by a running job waits for
    // the next pass.
    G.PushProcess([&] { order.push_back("job"); G.PushProcess([&] { order.push_back("job2"); }); });
    rig.Main();
    EXPECT_EQ(order, std::vector<std::string>{"job"});
    rig.Main();
    EXPECT_EQ(order, (std::vector<std::string>{"job", "job2"}));
}

TEST_F(MenuTest, MessagesEndByTheClockOldestFirst)
{
    G.QueueMessage({"first"}, "info");
    G.QueueMessage({"second"}, "warning");
    rig.Frame();
    EXPECT_EQ(rig.Shown(), "first");
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("first"));
    // An info message lasts one second, so 1001 ms is just past its end. The warning after it is
    // still on show at 1900 ms and has gone at 2100 ms, which gives it two seconds.
    rig.Advance(std::chrono::milliseconds(1001));
    rig.Frame();
    EXPECT_EQ(rig.Shown(), "") << "ended in this frame, drawn one last time";
    rig.Frame();
    EXPECT_EQ(rig.Shown(), "second");
    rig.Advance(std::chrono::milliseconds(1900));
    rig.Frame();
    EXPECT_EQ(rig.Shown(), "second");
    rig.Advance(std::chrono::milliseconds(200));
    rig.Frame();
    rig.Frame();
    EXPECT_EQ(rig.Shown(), "");
}

// A file naming hundreds of bad sources gives one box, not hundreds of two-second boxes;
// different warnings beyond the cap fold into the newest one waiting, "wait" messages never.
TEST_F(MenuTest, RepeatedWarningsMergeAndTheQueueIsCapped)
{
    // Warnings with the same first line merge into the first one waiting: it keeps its own text,
    // "SRC0", and counts the other 199.
    for (int i = 0; i < 200; ++i)
        G.QueueMessage({"Unknown mod source", "\"SRC" + std::to_string(i) + "\""}, "warning");
    G.QueueMessage({"Unknown mod source", "x"}, "info");  // another kind stays apart
    // With an empty first line there is no title to go by, so only messages equal in all their
    // lines merge. The resolution warning therefore counts one more, and the colour format stays a
    // message of its own.
    G.QueueMessage({"", "1 Video(s)", "Wrong Resolution"}, "warning");
    G.QueueMessage({"", "1 Video(s)", "Wrong Color Format"}, "warning");  // no title: whole lines
    G.QueueMessage({"", "1 Video(s)", "Wrong Resolution"}, "warning");
    std::vector<GUIMessage> queued = G.QueuedMessages();
    ASSERT_EQ(queued.size(), 4u);
    EXPECT_EQ(queued[0].lines, (std::vector<std::string>{"Unknown mod source", "\"SRC0\"", "\u2026 and 199 more"}));
    EXPECT_EQ(queued[1].lines, (std::vector<std::string>{"Unknown mod source", "x"}));
    EXPECT_EQ(queued[2].lines.back(), "\u2026 and 1 more");
    EXPECT_EQ(queued[3].lines.back(), "Wrong Color Format");

    // Four messages are already waiting, so warnings 0 to 3 take places 4 to 7 and reach the cap
    // of eight. The other 36 of the 40 fold into "Warning 3".
    for (int i = 0; i < 40; ++i)
        G.QueueMessage({"Warning " + std::to_string(i)}, "warning");
    // Wait messages neither merge nor count towards the cap, so both are appended after the eight.
    // The handle that was returned identifies the first of them.
    const int wait = G.QueueMessage({"Please wait"}, "wait");
    G.QueueMessage({"Please wait"}, "wait");
    queued = G.QueuedMessages();
    ASSERT_EQ(queued.size(), kMaxWaitingMessages + 2);
    EXPECT_EQ(queued[kMaxWaitingMessages - 1].lines,
              (std::vector<std::string>{"Warning 3", "\u2026 and 36 more"}));
    EXPECT_EQ(queued[kMaxWaitingMessages].handle, wait);

    rig.Frame();
    EXPECT_EQ(rig.Shown(), "Unknown mod source|\"SRC0\"|\u2026 and 199 more");
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("\u2026 and 199 more"));
    rig.Advance(std::chrono::milliseconds(2100));
    rig.Frame();
    rig.Frame();
    EXPECT_EQ(rig.Shown(), "Unknown mod source|x");
}

// The clip loader's warnings reach the LCD while the menu idles: the idle check asks whether
// the screen moves, which must not take the warnings the drawing shows.
TEST_F(MenuTest, ClipWarningsReachTheLCDWhileTheMenuIdles)
{
    ASSERT_NE(GLB_CLIP_NODE, nullptr);
    const std::string clips = PATHS().sdcard + "/clips";
    std::filesystem::create_directories(clips);
    std::filesystem::copy_file(TestClip("big10.mov"), clips + "/a_big.mov");
    std::filesystem::copy_file(TestClip("h264_5.mov"), clips + "/b_h264.mov");
    // A reload takes several steps in this order: the call is queued, a frame runs it, the main
    // loop starts the load, and the wait lets the loader finish.
    auto reload = [&] {
        rig.Call("CLIPS_SystemChanged");
        rig.Frame();  // the deferred call queues the reload for the main loop
        rig.Main();
        GLB_CLIP_NODE->WaitForLoad();
    };
    // Pacing is on from the reload on: the files may be found by the reload's own frame or a
    // later one, and each of them runs the idle check first.
    G.ClearMessages();  // nothing else on the move: the idle check runs in full
    G.paceFrames = true;
    reload();
    // Collects whatever appears over several frames, since the order and the exact frame of the
    // two warnings are not fixed. Eight steps of 1100 ms give two warnings of two seconds enough
    // time to come up one after the other.
    std::set<std::string> shown;
    for (int i = 0; i < 8; ++i) {
        rig.Frame();
        shown.insert(rig.Shown());
        rig.Advance(std::chrono::milliseconds(1100));
    }
    G.paceFrames = false;
    EXPECT_EQ(shown.count("Wrong Resolution|a_big.mov|640x480, needs 320x240"), 1u);
    EXPECT_EQ(shown.count("Can't play clip|b_h264.mov|video is avc1, not Motion-JPEG"), 1u);

    // The clips are deleted and the node reloaded, so it does not go on with files that are gone.
    std::filesystem::remove_all(clips);
    reload();
    rig.Reset();
}

TEST_F(MenuTest, QuestionAnswersOnCodes4And8And9)
{
    std::vector<std::string> calls;
    // The handlers close the question themselves by clearing currentQuestionActive; answering it
    // only calls the function.
    EVENTS.AddFunc("RIG_A", [&] { calls.push_back("A"); G.currentQuestionActive = 0; }, 1);
    EVENTS.AddFunc("RIG_B", [&] { calls.push_back("B"); G.currentQuestionActive = 0; }, 1);
    G.QueueMessage({"shown"}, "info");
    rig.Frame();
    G.InvokeQuestion({"Sure?"}, "Yes", "No", "Maybe", "RIG_A", "RIG_B");
    EXPECT_EQ(rig.Shown(), "") << "a question ends the message on show";
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("Sure?"));
    EXPECT_TRUE(rig.Drawn("Maybe"));
    // Neither code is one of the three answers, so the keys are swallowed while the question stays
    // open.
    rig.Key(3);
    rig.Key(50);
    rig.Frame();
    EXPECT_TRUE(calls.empty()) << "other keys do nothing while a question is shown";
    rig.Key(8);
    rig.Frame();
    EXPECT_EQ(calls, std::vector<std::string>{"B"});
    G.InvokeQuestion({"Again?"}, "Yes", "No", "RIG_A");
    // This answer has no function to call, so the question closes at the key press without waiting
    // for a frame.
    rig.Key(9);
    EXPECT_EQ(G.currentQuestionActive.load(), 0) << "an empty third answer closes";
    G.InvokeQuestion({"Again?"}, "Yes", "No", "RIG_A");
    rig.Key(4);
    rig.Frame();
    EXPECT_EQ(calls, (std::vector<std::string>{"B", "A"}));
}

TEST_F(MenuTest, SavingIsRefusedAfterACardChange)
{
    EXPECT_EQ(G.IsSavingDisabled("nothing saved"), 0);
    EXPECT_TRUE(G.QueuedMessages().empty());
    // The flag alone decides: once the card has changed, the check returns 1 and queues the
    // warning. The text passed in does not appear in the message.
    HW->sdCardChanged = 1;
    EXPECT_EQ(G.IsSavingDisabled("nothing saved"), 1);
    ASSERT_EQ(G.QueuedMessages().size(), 1u);
    EXPECT_EQ(G.QueuedMessages()[0].lines, std::vector<std::string>{"Saving disabled!"});
    // The flag belongs to the hardware object and not to the menu, so it is put back by hand.
    HW->sdCardChanged = 0;
}

// Saves tried with the card out queue "Saving disabled!"; when the card comes back the restart
// question stands alone: the stale warnings are not drawn over it.
TEST_F(MenuTest, RestartQuestionIsNotCoveredByStaleCardWarnings)
{
    SimPlatform& sim = *SimPlatformOrNull();
    sim.RemoveCard();
    // Carries the state of the simulated card over to the two flags the menu reads. It has to be
    // repeated after each change of the card.
    PollCardPresence(HW->sdCardExists, HW->sdCardChanged);
    rig.Frame(2);
    EXPECT_EQ(rig.Shown(), "SDCard Removed|SAVE disabled!");
    rig.Key(19);  // SAVE
    rig.Frame();
    ASSERT_EQ(rig.Stack().back(), "SAVE");
    // Each press tries to add a preset while the card is out and queues another refusal, which is
    // what could later cover the question.
    for (int i = 0; i < 3; ++i) {
        rig.Key(3);  // ADD
        rig.Frame();
    }
    // Repeats merge into one waiting box.
    ASSERT_FALSE(G.QueuedMessages().empty());
    EXPECT_EQ(G.QueuedMessages().back().lines.at(0), "Saving disabled!");
    sim.InsertCard();  // and put back
    PollCardPresence(HW->sdCardExists, HW->sdCardChanged);
    rig.Frame();
    ASSERT_FALSE(rig.Question().empty());
    // Runs for 4.4 seconds, longer than a warning stays on show, so one still waiting in the queue
    // would have had its turn by then.
    for (int i = 0; i < 4; ++i) {
        rig.Advance(std::chrono::milliseconds(1100));
        rig.Frame();
        EXPECT_EQ(rig.Shown(), "") << "nothing over the question, frame " << i;
    }
    EXPECT_FALSE(rig.Question().empty());
    rig.Key(8);  // Cancel
    // Clears all three card flags' effects, the cancelled restart included, so that saving is
    // possible again and the question can be asked anew.
    HW->sdCardExists = 1;
    HW->sdCardChanged = 0;
    HW->sdCardResetCancelled = 0;
    G.ClearMessages();
}

TEST_F(MenuTest, NineEntriesPageInFours)
{
    std::vector<menuItem> entries;
    for (int i = 0; i < 9; ++i) {
        menuItem m;
        m.name = "E" + std::to_string(i);
        entries.push_back(m);
    }
    // A page drawn with its title and soft keys, its entries replaced for the test.
    std::vector<menuItem> saved;
    {
        // The table is shared and must be changed under its lock. The block ends before the page
        // is entered and drawn, as std::mutex is not recursive and that code may take the same
        // lock.
        std::lock_guard<std::mutex> lock(EVENTS.TABLE_MTX);
        saved = EVENTS.menu_table["MODSRC"];
        EVENTS.menu_table["MODSRC"] = entries;
    }
    Enter("MODSRC");
    // Nine entries in groups of four make three groups, the last with one entry and three empty
    // keys. The fourth round shows that key 10 wraps from the last group to the first.
    const std::vector<std::vector<std::string>> keys = {
        {"E0", "E1", "E2", "E3"}, {"E4", "E5", "E6", "E7"}, {"E8", "", "", ""}, {"E0", "E1", "E2", "E3"}};
    const char* counters[] = {"(1/3)", "(2/3)", "(3/3)", "(1/3)"};
    for (int p = 0; p < 4; ++p) {
        rig.Frame();
        EXPECT_EQ(rig.SoftKeys(), keys[p]) << p;
        EXPECT_TRUE(rig.Drawn(counters[p])) << counters[p];
        rig.Key(10);
    }
    std::lock_guard<std::mutex> lock(EVENTS.TABLE_MTX);
    EVENTS.menu_table["MODSRC"] = saved;
}

TEST_F(MenuTest, TitlesDropTheBraceMarker)
{
    // The marker is removed from the middle of a title as well, and the parts on either side stay
    // joined by the slash.
    EXPECT_EQ(GUI::PageTitle("MODVIEW/ENV{I}/SET"), "MODVIEW/ENV/SET");
    Enter("MODVIEW/LFO{F}");
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("MODVIEW/LFO"));
}

TEST_F(MenuTest, ReturnKeepsTheSoftKeysExitEmptiesThem)
{
    Enter("FILE", "FILE_Next", "FILE_Prev");
    ASSERT_FALSE(G.menu_selections.empty());
    // Set by hand so that the return has something to clear.
    G.quickChange = 1;
    rig.Call("STATE_Return");
    rig.Frame();
    EXPECT_EQ(rig.Stack(), std::vector<std::string>{"MAIN"});
    EXPECT_EQ(rig.Encoder(), "NM_Next_NodeSet/NM_Prev_NodeSet");
    EXPECT_FALSE(G.menu_selections.empty());
    EXPECT_EQ(G.quickChange, 0);

    Enter("FILE", "FILE_Next", "FILE_Prev");
    // Both ways lead back to MAIN alone. Only this one empties the soft keys, so code that follows
    // a STATE_Return may still find the entries of the page it left.
    rig.Call("Main_ExitTo");
    rig.Frame();
    EXPECT_EQ(rig.Stack(), std::vector<std::string>{"MAIN"});
    EXPECT_TRUE(G.menu_selections.empty());
}

TEST_F(MenuTest, PageTableFirstMatchWins)
{
    // MACROS/EDIT must find its own row 17 and not row 16 of plain MACROS, which it also begins
    // with. A more specific page therefore has to stand before the general one in the table.
    struct Case {
        const char* page;
        int row;
    } cases[] = {{"PARAMS/CTRLS", 6},   {"MACROS/EDIT", 17}, {"MACROS", 16},  {"MODVIEW/LFO{F}", 7},
                 {"SYSTEM/INT/EDIT", 10}, {"FILE/SET", 15},  {"HIDE/FILE", 26}, {"MAIN", 0},
                 {"SAVE", 0},           {"STATES/ADD", 5}};
    for (const Case& c : cases)
        EXPECT_EQ(GUI::PageRowFor(c.page), c.row) << c.page;
}

TEST_F(MenuTest, PreviewIsCopiedAtX69ForItsOwnLayoutOnly)
{
    // The main loop pass draws the preview and the frame copies it to the panel, so this order is
    // needed for anything to show.
    rig.Main();
    rig.Frame();
    // The preview node draws the main layout: something at x 69.., black left of it.
    bool lit = false;
    // Samples every seventh pixel and stops at the first one lit; the exact picture does not
    // matter here.
    for (int y = 30; y < 200 && !lit; y += 7)
        for (int x = 70; x < 320 && !lit; x += 7)
            lit = (rig.Panel(x, y) & 0xffffffu) != 0;
    EXPECT_TRUE(lit);
    EXPECT_EQ(rig.Panel(30, 100) & 0xffffffu, 0u);
    // Asks for another layout. The picture at hand belongs to the old one and must not be shown in
    // its place.
    rig.Preview(2);
    rig.Frame();  // no preview of layout 2 yet: the area left of the FILES panel stays black
    bool black = true;
    for (int y = 30; y < 200; y += 7)
        for (int x = 72; x < 112; x += 7)
            black = black && (rig.Panel(x, y) & 0xffffffu) == 0;
    EXPECT_TRUE(black);
}

// An idle menu draws no frames: a pass draws only when something it shows may have changed.
TEST_F(MenuTest, IdleMenuDrawsOnlyWhatChanged)
{
    G.paceFrames = true;  // as start-up sets it for the program
    int handed = 0;
    const auto sink = G.lcdSink;
    // Counts the frames handed over and passes them on to the original sink, so the rig still
    // receives its picture.
    G.lcdSink = [&](cairo_t* c, const uint8_t* px) {
        ++handed;
        sink(c, px);
    };
    const auto drawn = [&](const std::function<void()>& change) {
        change();
        const int before = handed;
        G.Render();
        return handed - before;
    };
    EVENTS.AddFunc("RIG_Nothing", [] {}, 1);
    // Uses up the redraw that the set-up left pending; otherwise the first case, where nothing
    // changes, would count a frame.
    rig.Frame();  // whatever was pending
    // The order matters, since each case starts from the state the one before it left. A new
    // preview costs a frame on the main page, but none once SYSTEM has been pushed, and the last
    // case relies on the message queued just before it.
    const struct {
        const char* what;
        std::function<void()> change;
        int frames;
    } cases[] = {
        {"nothing", [] {}, 0},
        {"a menu function", [] { EVENTS.callFunc("RIG_Nothing"); }, 1},
        {"a panel key", [&] { rig.Key(50); }, 1},
        {"a new preview on the main page", [&] { rig.Main(); }, 1},
        {"nothing again", [] {}, 0},
        {"the encoder", [&] { rig.Turn(1); }, 1},
        {"the refresh interval", [&] { rig.Advance(FramePacer::kRefresh); }, 1},
        {"another page", [&] { G.PushPage("SYSTEM", "", ""); }, 1},
        {"a new preview the page does not show", [&] { rig.Main(); }, 0},
        {"a message", [] { G.QueueMessage({"hello"}, "info"); }, 1},
        {"the message on show", [] {}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(drawn(c.change), c.frames) << c.what;
    // The counting sink refers to local variables of this test, so it must not stay installed
    // after the test returns.
    G.lcdSink = sink;
    G.paceFrames = false;
}

TEST_F(MenuTest, BundledEventMapsNameRegisteredFunctions)
{
    for (const char* file : {"system_eventmap.xml", "default_eventmap.xml"}) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file((PATHS().base + "/config/" + file).c_str())) << file;
        // The XPath finds map elements at any depth, so the check does not depend on how the file
        // groups them.
        for (pugi::xpath_node m : doc.select_nodes("//map")) {
            const pugi::xml_node map = m.node();
            // A soft key marked "both" passes its press and release as the argument.
            const bool both = map.attribute("both").as_int() != 0;
            // One map may hold several commands separated by commas, and each is checked on its
            // own.
            for (const std::string& cmd : EventSystem::split(map.text().get(), ',')) {
                const size_t blank = cmd.find(' ');
                // Takes the text before the first blank: "MOTION_Invert 0" gives MOTION_Invert and
                // needs the one-argument form. Without a blank, find() returns npos and substr()
                // keeps the whole command.
                const std::string name = cmd.substr(0, blank);
                if (blank == std::string::npos && !both)
                    EXPECT_TRUE(EVENTS.HasFunc(name)) << file << ": " << cmd;
                else
                    EXPECT_TRUE(EVENTS.HasFunc1Arg(name)) << file << ": " << cmd;
            }
        }
    }
}

} // namespace
