// The bundled installation directory: every configuration name the program asks for resolves
// to a file that exists, every node type gets the file sets and fixed files it declares with
// existing defaults, the settings file declares every setting the program reads, and the event
// maps bind only functions that exist, with the arguments they take.
// GCC 12 reports false "may be used uninitialized" warnings from inside <regex> in
// sanitizer builds; the code there is the standard library's own.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "support/BuildPaths.h"
#include "core/EventSystem.h"
#include "core/FileList.h"
#include "core/FileManager.h"
#include "core/XMLParser.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "support/ClipFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The text goes into PATHS().base and is later compared as a plain string prefix, so resolved
// paths must spell the folder exactly as this constant does.
const std::string kBase = LUMAGEN_BUNDLED_BASE;
// The performance folder is not created on the temporary card. The name only has to turn up in the
// resolved paths, which are compared as text.
const std::string kPerf = "PERF001";

// Configuration names the program asks the file manager for. Installation files must exist in
// the bundled installation; the others are the user's files on the card.
const std::set<std::string> kInstalledConfigs = {
    "system_settings", "system_eventmap", "default_eventmap", "color_table", "node_layouts",
    "default_modulators", "default_mod_modulators", "macro_definitions", "macro_template", "default_macros",
};
// The card is an empty temporary folder here, so for these names the resolve test checks that the
// path lies under the card and not that a file exists.
const std::set<std::string> kCardConfigs = {
    "user_settings", "user_modulators", "user_overrides", "user_mod_modulators", "user_mod_overrides",
    "active_overrides", "active_mod_overrides", "node_hide", "nodeset_hide", "performances",
};
// Per-performance files, with the file names that card migration moves into the folder.
const std::map<std::string, std::string> kPerfConfigs = {
    {"user_eventmap", "user_eventmap.xml"}, {"user_macros", "user_default_macros.xml"},
    {"user_modmat", "user_modmat.xml"},     {"perf_filter", "perf_filter.xml"},
    {"perf_preset", "perf_preset.xml"},
};

// Every setting name the program reads, with the type it reads it as.
const std::map<std::string, std::string> kSettings = {
    {"VFORMAT", "LIST"}, {"CLIPSIZE", "LIST"}, {"PRESETWRAP", "LIST"}, {"FLOGIC", "LIST"},
    {"PARAMBAR", "LIST"}, {"CV12VIEW", "LIST"},
    {"PERFLOAD", "INT"}, {"AUTOINDEX", "INT"}, {"BACKLIGHT", "INT"}, {"MIDIG", "INT"}, {"MIDI2", "INT"},
    {"MIDIM0", "INT"}, {"MIDIM1", "INT"}, {"MIDIM2", "INT"}, {"MIDIM3", "INT"}, {"GATEOUTMODE", "INT"},
    {"FADE", "INT"}, {"MIDIC", "INT"}, {"JMAX", "INT"}, {"JSMOOTH", "INT"}, {"JOYXCNT", "INT"},
    {"JOYYCNT", "INT"}, {"JOYXMIN", "INT"}, {"JOYXMAX", "INT"}, {"JOYYMIN", "INT"}, {"JOYYMAX", "INT"},
    {"JOYDEAD", "INT"}, {"MAXCLIPLEN", "INT"}, {"CLIPSKIP", "INT"}, {"MAPLLX", "INT"}, {"MAPLLY", "INT"},
    {"MAPLRX", "INT"}, {"MAPLRY", "INT"}, {"MAPULX", "INT"}, {"MAPULY", "INT"}, {"MAPURX", "INT"},
    {"MAPURY", "INT"}, {"MACROVIEW", "INT"}, {"LMHTRANS", "INT"},
    {"RANDOM", "BOOL"}, {"CLIPSON", "BOOL"}, {"AUTOLOAD", "BOOL"}, {"OVERRIDE", "BOOL"}, {"SWAPEE", "BOOL"},
    {"FAN", "BOOL"}, {"FADENS", "BOOL"}, {"FADEFR", "BOOL"}, {"FADEP", "BOOL"}, {"FILTER", "BOOL"},
    {"BANKWRAP", "BOOL"}, {"USER_CPU", "BOOL"}, {"USER_CV", "BOOL"}, {"CVBAR", "BOOL"}, {"LMHVIEW", "BOOL"},
};

// Registered function names: those taking one text argument and those taking none.
const std::set<std::string> kOneArgFunctions = {
    "AS_ADD_Next", "AS_ADD_Prev", "AS_Next", "AS_PerformState", "AS_Prev", "AS_RM_Next", "AS_RM_Prev",
    "FILE_Jump", "FILE_JumpNext", "FILE_JumpPrev", "FILE_Next", "FILE_Prev", "FILE_SET_Next", "FILE_SET_Prev",
    "FILE_Select_Node", "FILTER_Select", "HIDEF_NextF", "HIDEF_NextN", "HIDEF_NextS", "HIDEF_PrevF",
    "HIDEF_PrevN", "HIDEF_PrevS", "HIDENS_Next", "HIDENS_Prev", "HIDEN_Next", "HIDEN_Prev", "LEMFVAL_Next",
    "LEMFVAL_Prev", "LEMIVAL_Next", "LEMIVAL_Prev", "MACRO_Next", "MACRO_Prev", "ME_Next", "ME_Prev",
    "MMODMAT_AddJump", "MMODMAT_AddNext", "MMODMAT_AddPrev", "MMODMAT_JumpNext", "MMODMAT_JumpPrev",
    "MMODMAT_MoveNext", "MMODMAT_MovePrev", "MMODMult_Next", "MMODMult_Prev", "MM_Next", "MM_Prev",
    "MODMATCC_Next", "MODMATCC_Prev", "MODMAT_MMNext", "MODMAT_MMPrev", "MODMAT_Next", "MODMAT_Prev",
    "MODMAT_QuickChange", "MODMAT_QuickNext", "MODMAT_QuickPrev", "MODSRC_LEMNext", "MODSRC_LEMPrev",
    "MODSRC_Next", "MODSRC_Prev", "MODVIEW_Jump", "MODVIEW_JumpNext", "MODVIEW_JumpPrev", "MODVIEW_Next",
    "MODVIEW_Prev", "MODVIEW_QuickChange", "MODVIEW_QuickNext", "MODVIEW_QuickPrev", "MOTION_Invert",
    "MOTION_Reverse", "NSET_Next", "NSET_Prev", "PARAMS_Next", "PARAMS_Prev", "PERF_Next", "PERF_Prev",
    "PFILE_Jump", "PFILE_Next", "PFILE_Prev", "PIVAL_Next", "PIVAL_Prev", "PMODE_Next", "PMODE_Prev",
    "PMOD_Next", "PMOD_Prev", "PRESET_Grid", "PRESET_Load", "PVAL_Next", "PVAL_Prev", "PVAL_QuickChange",
    "PVAL_QuickNext", "PVAL_QuickPrev", "SAVE_BankSelect", "SAVE_NextPreset", "SAVE_PrevPreset",
    "SYSTEM_INT_Next", "SYSTEM_INT_Prev", "SYSTEM_LIST_Next", "SYSTEM_LIST_Prev", "SYSTEM_Next",
    "SYSTEM_Prev", "SYS_JS_DZ_Decr", "SYS_JS_DZ_Incr", "TEXT_Down", "TEXT_Up", "TVAL_QuickChange",
    "TVAL_QuickNext", "TVAL_QuickPrev",
    // core, hardware, modulators, node master
    "NM_Next_NodeSet", "NM_Prev_NodeSet", "NM_Select_Node", "NM_Release_Node", "HW_MotionCap", "LFO_Reset",
    "ENV_Trigger_1", "ENV_Trigger_2", "ENV_Trigger_3", "ENV_Trigger_4",
};
// A name belongs in one of the two sets. ExpectValidCommand looks in kOneArgFunctions first, so a
// name present in both would be judged as taking an argument.
const std::set<std::string> kNoArgFunctions = {
    "AS_ADD_Cancel", "AS_ADD_Gate", "AS_ADD_KB", "AS_ADD_MIDI", "AS_ADD_Ok", "AS_Perform", "AS_RM_All",
    "AS_RM_Cancel", "AS_RM_Ok", "AS_Remove", "DISPLAY_ResetBacklight", "DISPLAY_ResetMapping",
    "DISPLAY_UpdateBacklight", "DISPLAY_UpdateMapping", "DISP_UserToggle", "FILE_Cue", "FILE_File_Set",
    "FILE_Load", "FILE_SET_Cancel", "FILE_SET_Ok", "FILE_Select", "FILTER_Back", "FILTER_NextPage",
    "FILTER_PrevPage", "FILTER_Refilter", "FILTER_Reset", "GUI_NextPreview", "HIDEF_BackF", "HIDEF_BackN",
    "HIDEF_BackS", "HIDEF_HideF", "HIDEF_NextHidden", "HIDEF_ResetF", "HIDEF_SelectNode", "HIDEF_SelectSet",
    "HIDEF_ShowF", "HIDENS_Back", "HIDENS_Hide", "HIDENS_Reset", "HIDENS_Show", "HIDEN_Back", "HIDEN_Hide",
    "HIDEN_Reset", "HIDEN_Show", "HIDE_Back", "HIDE_File", "HIDE_Node", "HIDE_NodeSet", "LEMFVAL_Reset",
    "LEM_Close", "LIVE_AddCallback", "LIVE_EditCallback", "MACRO_Edit", "MACRO_Mod", "ME_Cancel", "ME_Select",
    "MMODMAT_Add", "MMODMAT_AddCancel", "MMODMAT_AddOk", "MMODMAT_Del", "MMODMAT_Del_CB", "MMODMAT_Move",
    "MMODMAT_MoveOk", "MMOD_Close", "MMOD_Mult", "MMOD_Set", "MMOD_ValMap", "MM_Close", "MM_Set",
    "MM_ToggleJoy", "MM_ValMap", "MODMAT_Back", "MODMAT_CCIgnoreMidi", "MODMAT_CCListenMidi",
    "MODMAT_IncPrev", "MODMAT_ModParamSelect", "MODMAT_ParamClose", "MODMAT_SelectCCMatrix",
    "MODMAT_SelectGMatrix", "MODMAT_SelectKMatrix", "MODMAT_SelectMMatrix", "MODMAT_WriteSheet",
    "MODSRC_Back", "MODSRC_LEMBack", "MODSRC_LEMLoad", "MODSRC_LEMOverride", "MODSRC_LEMSave",
    "MODSRC_LEMToggle", "MODSRC_LEMToggleAll", "MODSRC_Load", "MODSRC_Override", "MODSRC_Revert_ModSet",
    "MODSRC_Revert_ModSet_Callback", "MODSRC_Save", "MODSRC_Save_LEMSet", "MODSRC_Save_LEMSet_Callback",
    "MODSRC_Save_ModSet", "MODSRC_Save_ModSet_Callback", "MODSRC_Toggle", "MODSRC_ToggleAll", "MODVIEW_FSet",
    "MODVIEW_INext", "MODVIEW_IPrev", "MODVIEW_MInput", "MODVIEW_RandAll", "MODVIEW_RandClose",
    "MODVIEW_RandGroup", "MODVIEW_RandSel", "MODVIEW_Random", "MODVIEW_Set", "MOTION_Menu", "MOTION_Pause",
    "MOTION_Restart", "MOTION_Smooth", "MOTION_Start", "MOTION_Stop", "MOTION_Swap", "Main_ExitTo",
    "NSET_Filter", "NSET_Hide", "NSET_Select", "PARAM_FileSelect", "PARAM_INext", "PARAM_IPrev",
    "PARAM_ISetting", "PARAM_ModSelect", "PARAM_ValMode", "PARAM_ValRange", "PERF_CopySettings",
    "PERF_CopySettings_CB", "PERF_Delete", "PERF_Delete_CB", "PERF_New", "PERF_New_CB", "PERF_SaveLoad",
    "PERF_SaveLoad_CB", "PFILE_Close", "PFILE_LiveSelect", "PFILE_Load", "PIVAL_Close", "PMODE_Close",
    "PMOD_Close", "PMOD_Set", "PMOD_ToggleJoy", "PMOD_ValMap", "PRESET_Delete", "PRESET_Delete_Callback",
    "PRESET_Delete_Callback2", "PRESET_Random", "PVAL_Close", "PVAL_MinMax", "PVAL_Reset", "PVAL_SetDef",
    "SAVE_Add_Preset", "SAVE_Delete_Preset", "SAVE_Delete_Preset_Callback", "SAVE_Delete_Preset_Callback2",
    "SAVE_Insert_Preset", "SAVE_Move_Preset", "SAVE_Move_Preset_Callback", "SAVE_Replace_Preset_Callback",
    "SDCARD_Inserted_Rst_Callback", "STATE_Actions", "STATE_Macros", "STATE_ModMat", "STATE_ModSrc",
    "STATE_ModView", "STATE_NodeSet", "STATE_Params", "STATE_Perf", "STATE_Preset", "STATE_Return",
    "STATE_Save", "STATE_States", "STATE_System", "SYSTEM_Action_Ok", "SYSTEM_Action_Ok_Callback",
    "SYSTEM_Adjust", "SYSTEM_INT_Cancel", "SYSTEM_INT_Default", "SYSTEM_INT_Ok", "SYSTEM_JS_Cancel",
    "SYSTEM_JS_Done", "SYSTEM_JS_Page1", "SYSTEM_JS_Page2", "SYSTEM_LIST_Cancel", "SYSTEM_LIST_Default",
    "SYSTEM_LIST_Exit_Callback", "SYSTEM_LIST_Ok", "SYSTEM_Off", "SYSTEM_On", "SYSTEM_Restart",
    "SYSTEM_ScreenCap", "SYSTEM_Select", "TEXT_Cancel", "TEXT_ClearAll", "TEXT_ClearLine", "TEXT_ClearMenu",
    "TEXT_CurLeft", "TEXT_CurRight", "TEXT_Delete", "TEXT_EncMode", "TEXT_InsertSpace", "TEXT_Ok",
    "TEXT_SendNow", "TMODE_Toggle", "TVAL_Reset",
    // core, hardware, clips, node master
    "SYSTEM_Firmware", "SYSTEM_Loader", "SYSTEM_ResetFactory", "SYSTEM_SetupSDCard", "SYSTEM_FormatSDCard",
    "SYSTEM_ResetMIDI", "SYSTEM_ResetTime", "SYSTEM_FanControl", "HW_ToggleXYMode", "CLIPS_SystemChanged",
    "NM_Next_NodeSet1", "NM_Prev_NodeSet1", "NM_Rand_NodeSet", "NM_Random", "NM_Full_Random", "NM_PrevF",
    "NM_NextF", "NM_Clear", "NM_Rand_Node_0", "NM_Rand_Node_1", "NM_Rand_Node_2", "NM_Rand_Node_3",
    "NM_Load_Cue", "NM_SwapEfx", "NM_Default_Nodeset", "NM_UnrandomOne",
};

// What each node type declares: the file type tags of its sets and of its fixed files.
struct TypeDecl {
    // The order counts: entry i is compared with the tag of node.fileSets[i], and the size is the
    // number of sets requested through Init.
    std::vector<std::string> sets;
    // Matched by position against node.fixedFileSets in the same way. Unlike a set, whose default
    // may be empty, each entry here needs a default file that exists.
    std::vector<std::string> fixed;
};
// Also serves as the list of known node types, so a type that file_reference.xml names must have a
// row here. Example: IMG declares two sets and one fixed file, which becomes Init(2, 1); DLY
// becomes Init(1, 3).
const std::map<std::string, TypeDecl> kNodeTypes = {
    {"VID", {{"FRAG"}, {"VERT"}}},   {"AUD", {{"FRAG"}, {"VERT"}}},  {"AFX", {{"FRAG"}, {"VERT"}}},
    {"XY", {{"FRAG"}, {"VERT"}}},    {"VXY", {{"FRAG"}, {"VERT"}}},  {"FREQ", {{"FRAG"}, {"VERT"}}},
    {"IMG", {{"IMG", "FRAG"}, {"VERT"}}},  {"CLIP", {{"CLIP"}, {"VERT", "FRAG"}}},
    {"3D", {{"FRAG", "VERT", "OBJ"}, {}}}, {"RAST", {{"FRAG", "VERT"}, {}}},
    {"FBK", {{"FRAG"}, {"VERT"}}},   {"MIX", {{"FRAG"}, {"VERT"}}},  {"GEN", {{"FRAG"}, {"VERT"}}},
    {"EFX", {{"FRAG"}, {"VERT"}}},   {"DLY", {{"FRAG"}, {"VERT", "CVERT", "CFRAG"}}},
    {"WIPE", {{"FRAG"}, {"VERT"}}},  {"TXT", {{"PGM", "TEXT", "FONT"}, {}}}, {"2D", {{"PGM"}, {}}},
    {"OUT", {{}, {"VERT", "FRAG"}}}, {"RENDER", {{}, {"VERT", "FRAG"}}}, {"PREVIEW", {{}, {"VERT", "FRAG"}}},
};

// compare() clips the range to the length of s, so a text shorter than the prefix is simply
// unequal and nothing is thrown.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Returns the bytes unchanged. A file that cannot be opened gives an empty string, the same result
// as an empty file.
std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each test gets a fresh FileManager that has read the bundled file reference, with [BASE] on the
// real installation and the card on an empty temporary folder. Files a test wants on the card it
// must put there itself.
class InstallTest : public ::testing::Test {
protected:
    // Declared before card, because members are initialised in this order and card copies its
    // path.
    TempDir cardDir{"lumagen_install"};
    fs::path card{cardDir.path};
    FileManager fm;

    // A fatal failure in here keeps the test body from running, so the tests can rely on a loaded
    // file reference.
    void SetUp() override
    {
        // Comes before the assignments below, which change path settings reached through a global
        // accessor and not held by this fixture.
        cardDir.KeepPaths();
        // Both roots have to be set before LoadFileConfig, whose own argument starts with [BASE].
        PATHS().base = kBase;
        PATHS().sdcard = card.string();
        ASSERT_TRUE(fm.LoadFileConfig("[BASE]/config/file_reference.xml")) << LastWarnings();
        // The per-performance names resolve below this performance: user_macros is expected at
        // performances/PERF001/config/user_default_macros.xml on the card.
        fm.perfName = kPerf;
    }

    // Returns void because ASSERT_TRUE needs it. A failure leaves this helper only, and the
    // calling test goes on with whatever the document holds. The caller owns the parser, since
    // pugixml nodes are mere handles into its document and must not outlive it.
    static void LoadXML(XMLParser& x, const std::string& path)
    {
        ASSERT_TRUE(x.LoadFile(path)) << path << ": " << x.result.description() << " at " << x.result.offset;
    }
};

// Splits a binding text into command strings the way the event system does.
std::vector<std::string> SplitCommands(const std::string& text)
{
    // "A 1,B 0" gives {"A 1", "B 0"}. Blanks are not trimmed, so "A, B" gives "A" and " B". The
    // settings test uses the same split for the choices of a LIST item.
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        // With a comma at the very end, start equals the length of the text. That is still a valid
        // position for substr, which then adds one empty piece and ends the loop.
        start = comma + 1;
    }
    // Drops one empty piece at the end: "A," gives {"A"} and an empty text gives no commands at
    // all. An empty piece in the middle, as in "A,,B", stays and is reported by the checks on each
    // command.
    if (!out.empty() && out.back().empty())
        out.pop_back();
    return out;
}

// A command string must name a known function with the argument form it takes. `both` entries
// call a one-argument function with "1" and "0" themselves.
void ExpectValidCommand(const std::string& cmd, bool bothEntry, const std::string& where)
{
    // The single blank separates name and argument. The ASSERTs below return from this function
    // only, so the caller still checks its remaining commands.
    const size_t blanks = static_cast<size_t>(std::count(cmd.begin(), cmd.end(), ' '));
    ASSERT_LE(blanks, 1u) << where << ": \"" << cmd << "\" has more than one blank";
    // Without a blank, find gives npos and the whole command is the name. "PRESET_Load 0" gives
    // the name "PRESET_Load" and the argument "0".
    const std::string name = cmd.substr(0, cmd.find(' '));
    // Catches a command that starts with a blank as well as an empty one, since both leave nothing
    // before the first blank.
    ASSERT_FALSE(name.empty()) << where << ": empty command";
    const bool hasArg = blanks == 1;
    // The form is decided by the set that holds the name. A menu entry marked "both" may leave the
    // argument out because the call supplies it, but an argument written out is accepted there
    // too.
    if (kOneArgFunctions.count(name)) {
        EXPECT_TRUE(hasArg || bothEntry) << where << ": " << name << " needs an argument";
        if (hasArg) {
            // A trailing blank, as in "PRESET_Load ", counts as having an argument, so the text
            // after the blank has to be checked separately.
            EXPECT_FALSE(cmd.substr(cmd.find(' ') + 1).empty()) << where << ": empty argument of " << name;
        }
    } else if (kNoArgFunctions.count(name)) {
        // A "both" entry fails here even without a written argument, because it would pass "1" and
        // "0" to a function that takes none.
        EXPECT_FALSE(hasArg || bothEntry) << where << ": " << name << " takes no argument";
    } else {
        ADD_FAILURE() << where << ": unknown function \"" << name << "\"";
    }
}

} // namespace

// --- configuration names ------------------------------------------------------------------

TEST_F(InstallTest, EveryConfigurationNameResolves)
{
    for (const std::string& name : kInstalledConfigs) {
        // Three steps: the name is listed, its path lies in the installation's config folder, and
        // the file is there. The first is an ASSERT because the other two mean nothing for a
        // placeholder path.
        const std::string path = fm.GetConfigFullPath(name);
        ASSERT_FALSE(FileManager::IsMissingPath(path)) << name;
        EXPECT_TRUE(StartsWith(path, kBase + "/config/")) << name << " -> " << path;
        EXPECT_TRUE(fs::is_regular_file(path)) << name << " -> " << path << " is not in the installation";
        // An XML file must also parse and hold at least one node. A file with another extension is
        // only checked for existence.
        if (fs::path(path).extension() == ".xml") {
            XMLParser x;
            LoadXML(x, path);
            EXPECT_TRUE(x.doc.first_child()) << name << " has no element";
        }
    }
    for (const std::string& name : kCardConfigs) {
        const std::string path = fm.GetConfigFullPath(name);
        ASSERT_FALSE(FileManager::IsMissingPath(path)) << name;
        // The slash at the end of the prefix keeps a sibling folder whose name merely begins with
        // the card's name from matching.
        EXPECT_TRUE(StartsWith(path, card.string() + "/")) << name << " -> " << path;
    }
    for (const auto& [name, file] : kPerfConfigs) {
        // The full path is compared, file name included, because the name asked for and the file
        // can differ: user_macros must give user_default_macros.xml.
        const std::string path = fm.GetConfigFullPath(name);
        EXPECT_EQ(path, (card / "performances" / kPerf / "config" / file).string()) << name;
    }
    EXPECT_EQ(fm.GetConfigFullPath("performances"), (card / "performances").string());

    // No name is listed twice (the first entry would hide the second).
    XMLParser x;
    LoadXML(x, kBase + "/config/file_reference.xml");
    std::set<std::string> seen;
    // Entries with a "type" attribute are the configuration names. The others describe node file
    // sets, where the same node name may occur several times, so they are left out of this check.
    for (pugi::xml_node f = x.doc.child("f"); f; f = f.next_sibling("f"))
        if (f.attribute("type")) {
            EXPECT_TRUE(seen.insert(f.attribute("type").value()).second) << f.attribute("type").value();
        }
}

// Every name the program's code asks for through the file manager is listed.
TEST_F(InstallTest, NamesUsedInTheCodeAreListed)
{
    // The source tree is found from the tests' own directory: its parent holds the program folders
    // listed below.
    const fs::path root = fs::path(LUMAGEN_TEST_SOURCE_DIR).parent_path();
    // Calls of GetConfigFullPath, ConfigPathOrEmpty and the callers' own wrappers (any function
    // whose name holds "Config" or "config") with a literal name.
    const std::regex call("\\b[A-Za-z_]*[Cc]onfig[A-Za-z_]*\\s*\\(\\s*\"([A-Za-z0-9_]+)\"");
    // A set, so a name requested in several places is checked once. A call such as
    // GetConfigFullPath("user_macros") adds user_macros; a name passed in a variable does not
    // match the pattern.
    std::set<std::string> found;
    for (const char* dir : {"core", "modulation", "hardware", "graph", "nodes", "presets", "ui", "platform"}) {
        std::error_code ec;
        // With an error code the call does not throw, and a folder that is absent is passed over.
        if (!fs::is_directory(root / dir, ec))
            continue;
        // Both the constructor and increment report through ec instead of throwing, and an error
        // ends the walk of this folder.
        for (fs::recursive_directory_iterator it(root / dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string ext = it->path().extension().string();
            if (ext != ".cpp" && ext != ".h")
                continue;
            // Kept in a named variable because the regex iterators point into the string and would
            // dangle if it were a temporary.
            const std::string text = ReadFile(it->path());
            for (std::sregex_iterator m(text.begin(), text.end(), call), e; m != e; ++m)
                found.insert((*m)[1]);
        }
    }
    for (const std::string& name : found) {
        // The first check ties the code to file_reference.xml, the second ties it to the lists
        // above. A newly requested name therefore has to be added in both places, which brings it
        // under EveryConfigurationNameResolves as well.
        EXPECT_FALSE(FileManager::IsMissingPath(fm.GetConfigFullPath(name))) << name << " is asked for but not listed";
        EXPECT_TRUE(kInstalledConfigs.count(name) || kCardConfigs.count(name) || kPerfConfigs.count(name))
            << name << ": add it to this test's lists";
    }
}

// --- node file sets -------------------------------------------------------------------------

TEST_F(InstallTest, EveryNodeTypeGetsItsDeclaredSetsWithExistingDefaults)
{
    for (const auto& [type, decl] : kNodeTypes) {
        SCOPED_TRACE(type);
        // The warning text collects over time, so it is emptied for each type; otherwise a
        // complaint about one type would be reported for those after it.
        ClearWarnings();
        NodeFileSets node{type + "_test", type, {}, {}};
        // Sizes the node to what its type declares before the lists are loaded, which is what the
        // position checks below index into.
        node.Init(static_cast<int>(decl.sets.size()), static_cast<int>(decl.fixed.size()));
        fm.LoadNodeFileSets(node);
        // Looks for one particular complaint by the start of its wording. Other warnings do not
        // fail this test, and a change to that wording in the program must be made here too.
        EXPECT_EQ(LastWarnings().find("file_reference.xml gives"), std::string::npos) << LastWarnings();
        for (size_t i = 0; i < decl.sets.size(); ++i) {
            FileList& l = *node.fileSets[i];
            EXPECT_EQ(l.ftype, decl.sets[i]) << "set " << i;
            // A set may go without a default; if it names one, the file has to exist.
            if (!l.defaultFile.empty()) {
                EXPECT_TRUE(fs::is_regular_file(l.defaultFile)) << l.defaultFile;
            }
            for (const FILEID& f : l.fileList)
                EXPECT_TRUE(fs::is_regular_file(l.GetFullPath(&f))) << l.GetFullPath(&f);
        }
        for (size_t i = 0; i < decl.fixed.size(); ++i) {
            // A fixed file has no list to fall back on, so its default is required and an empty
            // one fails.
            const FixedFile& f = *node.fixedFileSets[i];
            EXPECT_EQ(f.ftype, decl.fixed[i]) << "fixed file " << i;
            EXPECT_TRUE(fs::is_regular_file(f.defaultFile)) << f.defaultFile;
        }
        // A shader node finds a default of each kind, first among its sets, then its fixed files.
        for (const char* kind : {"FRAG", "VERT"}) {
            // std::count compares std::string with the literal by content. TXT and 2D declare
            // neither kind and are skipped.
            bool needs = std::count(decl.sets.begin(), decl.sets.end(), kind) ||
                         std::count(decl.fixed.begin(), decl.fixed.end(), kind);
            if (!needs)
                continue;
            // Keeps the first default that is not empty. For CLIP the sets hold no FRAG or VERT,
            // so the first loop leaves this empty and the fixed files supply both; for GEN the
            // FRAG comes from the set and the VERT from a fixed file.
            std::string def;
            for (FileList* l : node.fileSets)
                if (def.empty() && l->ftype == kind)
                    def = l->defaultFile;
            for (FixedFile* f : node.fixedFileSets)
                if (def.empty() && f->ftype == kind)
                    def = f->defaultFile;
            EXPECT_TRUE(!def.empty() && fs::is_regular_file(def)) << "no default " << kind << " shader";
        }
    }
}

// The clip lists take the files named ".mov" only, as the README tells: an MPEG-4 clip (which
// plays) is listed under that name, and not as ".mp4" or ".MOV".
TEST_F(InstallTest, ClipListsTakeOnlyFilesNamedMov)
{
    // The folder and its files have to be in place before LoadNodeFileSets builds the list. The
    // four files are copies of one clip, so only the name can decide which is taken; "d.mov.mp4"
    // shows that ".mov" inside the name is not enough.
    fs::create_directories(card / "clips");
    for (const char* name : {"a.mov", "b.mp4", "c.MOV", "d.mov.mp4"})
        fs::copy_file(TestClip("flat10.mp4"), card / "clips" / name);
    NodeFileSets node{"CLIP_test", "CLIP", {}, {}};
    // One set and two fixed files, as the CLIP row of kNodeTypes declares.
    node.Init(1, 2);
    fm.LoadNodeFileSets(node);
    const FileList& clips = *node.fileSets[0];
    // Fatal on a wrong count, because the next line takes element 0.
    ASSERT_EQ(clips.fileList.size(), 1u);
    EXPECT_EQ(clips.GetFullPath(&clips.fileList[0]), (card / "clips" / "a.mov").string());
}

// Looks at the node entries of the file reference one by one, while the test of the declared sets
// looks at what the file manager makes of them.
TEST_F(InstallTest, InstalledFoldersExistAndEveryEntryIsWellFormed)
{
    XMLParser x;
    LoadXML(x, kBase + "/config/file_reference.xml");
    for (pugi::xml_node f = x.doc.child("f"); f; f = f.next_sibling("f")) {
        if (f.attribute("type"))
            continue;
        const std::string type = f.attribute("name").value();
        EXPECT_TRUE(kNodeTypes.count(type)) << "unknown node type " << type;
        // An entry with an ID describes a selectable list and needs a location, an extension and a
        // description. An entry without one must be a fixed file with a default.
        if (f.attribute("ID")) {
            EXPECT_TRUE(f.attribute("ext") && f.attribute("desc") && f.attribute("location")) << type;
            const std::string loc = f.attribute("location").value();
            // Only folders of the installation are required to exist; a location elsewhere is not
            // checked, since the temporary card starts empty.
            if (StartsWith(loc, "[BASE]")) {
                EXPECT_TRUE(fs::is_directory(fm.TranslatePath(loc))) << loc;
            }
        } else {
            EXPECT_TRUE(f.attribute("FIXEDFILE") && f.attribute("default") && f.attribute("desc")) << type;
        }
    }
    // The shader libraries the everyday nodes step through are not empty.
    for (const char* type : {"GEN", "EFX", "MIX"}) {
        NodeFileSets node{std::string(type) + "1", type, {}, {}};
        node.Init(1, 1);
        fm.LoadNodeFileSets(node);
        EXPECT_FALSE(node.fileSets[0]->fileList.empty()) << type;
    }
}

// --- system settings ------------------------------------------------------------------------

TEST_F(InstallTest, SystemSettingsDeclareEverySettingSensibly)
{
    XMLParser x;
    LoadXML(x, fm.GetConfigFullPath("system_settings"));
    // The values are pugixml handles into x.doc, so x must stay alive for as long as this map is
    // used.
    std::map<std::string, pugi::xml_node> items;
    std::vector<std::pair<bool, std::string>> rows;  // (is header, name) as the SYSTEM page lists them
    for (pugi::xml_node s = x.doc.child("section"); s; s = s.next_sibling("section")) {
        ASSERT_TRUE(s.attribute("name")) << "section without a name";
        rows.emplace_back(true, s.attribute("name").value());
        for (pugi::xml_node it = s.child("item"); it; it = it.next_sibling("item")) {
            const std::string name = it.attribute("name").value();
            SCOPED_TRACE(name);
            // emplace does not overwrite, so after a duplicate the first declaration stays and the
            // test carries on with it.
            EXPECT_TRUE(items.emplace(name, it).second) << "declared twice";
            EXPECT_FALSE(std::string(it.attribute("desc").value()).empty());
            // A hidden item is left out of the rows the page shows but stays in items, so its
            // attributes are checked like those of the others.
            if (it.attribute("hidden").as_int() == 0)
                rows.emplace_back(false, name);
            const std::string type = it.attribute("type").value();
            if (type == "LIST") {
                // "PAL,NTSC" gives the choices PAL and NTSC. As blanks are kept, the default must
                // match one choice character for character.
                std::vector<std::string> choices = SplitCommands(it.text().get());
                EXPECT_FALSE(choices.empty());
                EXPECT_NE(std::find(choices.begin(), choices.end(), it.attribute("default").value()), choices.end())
                    << "default not among the choices";
            } else if (type == "INT") {
                const int mn = it.attribute("min").as_int(), mx = it.attribute("max").as_int();
                const int def = it.attribute("default").as_int();
                EXPECT_LE(mn, def);
                EXPECT_LE(def, mx);
                EXPECT_GT(it.attribute("delta").as_int(), 0);
                // At least one step has to fit into the range. Since the step must also be
                // positive, a range with equal minimum and maximum fails here.
                EXPECT_LE(it.attribute("delta").as_int(), mx - mn);
            } else if (type == "BOOL") {
                const int def = it.attribute("default").as_int();
                EXPECT_TRUE(def == 0 || def == 1);
            } else {
                // A type that is none of the three above must be ACTION, so a misspelled type
                // shows up here.
                EXPECT_EQ(type, "ACTION");
                EXPECT_FALSE(std::string(it.attribute("command").value()).empty());
            }
            // These attributes are optional for each type, but a command that is given must be
            // callable. Settings have no "both" form, so a one-argument function needs its
            // argument written out.
            for (const char* attr : {"command", "update", "cancel"})
                if (!std::string(it.attribute(attr).value()).empty())
                    ExpectValidCommand(it.attribute(attr).value(), false, name + " " + attr);
        }
    }
    for (const auto& [name, type] : kSettings) {
        // Fatal, because operator[] below would quietly insert a null node for a missing name. The
        // later lookups rely on this loop too, as the settings they read are all in kSettings.
        ASSERT_TRUE(items.count(name)) << name << " is not declared";
        EXPECT_EQ(std::string(items[name].attribute("type").value()), type) << name;
    }
    // The SYSTEM page needs a header first, an item right after it, an item last and ten rows.
    ASSERT_GE(rows.size(), 10u);
    // The row count asserted just before makes these index accesses valid. Hidden items are not in
    // rows, so a section whose items are all hidden leaves its header without an item.
    EXPECT_TRUE(rows[0].first);
    EXPECT_FALSE(rows[1].first);
    EXPECT_FALSE(rows.back().first);

    // A null node would read as 0 and could pass as a real default of 0; the loop over kSettings
    // has already ruled that out for the names used below.
    auto intDefault = [&](const char* n) { return items[n].attribute("default").as_int(); };
    EXPECT_EQ(std::string(items["VFORMAT"].attribute("default").value()), "PAL");
    EXPECT_EQ(std::string(items["VFORMAT"].text().get()), "PAL,NTSC");
    EXPECT_EQ(intDefault("PERFLOAD"), 1);
    EXPECT_EQ(intDefault("RANDOM"), 0);
    EXPECT_EQ(intDefault("GATEOUTMODE"), 0);
    for (const char* omni : {"MIDIG", "MIDI2", "MIDIM0", "MIDIM1", "MIDIM2", "MIDIM3", "MIDIC"}) {
        EXPECT_EQ(intDefault(omni), 0) << omni;
        EXPECT_EQ(items[omni].attribute("min").as_int(), 0) << omni;
        EXPECT_EQ(items[omni].attribute("max").as_int(), 16) << omni;
    }
    // The corner pin starts as the full frame.
    const std::map<std::string, int> identity{{"MAPLLX", 0},   {"MAPLLY", 0},   {"MAPLRX", 100}, {"MAPLRY", 0},
                                              {"MAPULX", 0},   {"MAPULY", 100}, {"MAPURX", 100}, {"MAPURY", 100}};
    for (const auto& [n, v] : identity)
        EXPECT_EQ(intDefault(n.c_str()), v) << n;
    EXPECT_LE(items["BACKLIGHT"].attribute("max").as_int(), 32);
    // The joystick calibration defaults describe a usable stick.
    EXPECT_LT(intDefault("JOYXMIN") + intDefault("JOYDEAD"), intDefault("JOYXCNT"));
    // The centre plus the dead zone must stay below the maximum, or the stick could not leave the
    // dead zone on that side. For instance, centre 50 with dead zone 15 needs a maximum above 65.
    EXPECT_LT(intDefault("JOYXCNT") + intDefault("JOYDEAD"), intDefault("JOYXMAX"));
    EXPECT_LT(intDefault("JOYYMIN") + intDefault("JOYDEAD"), intDefault("JOYYCNT"));
    EXPECT_LT(intDefault("JOYYCNT") + intDefault("JOYDEAD"), intDefault("JOYYMAX"));
    EXPECT_GE(items["CLIPSKIP"].attribute("min").as_int(), 1);
    // The system functions are offered as actions.
    std::set<std::string> commands;
    // Collects the full command text of the ACTION items, so a function given with an argument
    // would not match the bare names looked up below.
    for (const auto& [n, it] : items)
        if (std::string(it.attribute("type").value()) == "ACTION")
            commands.insert(it.attribute("command").value());
    for (const char* f : {"SYSTEM_Firmware", "SYSTEM_Loader", "SYSTEM_ResetFactory", "SYSTEM_SetupSDCard",
                          "SYSTEM_FormatSDCard", "SYSTEM_JS_Page1"})
        EXPECT_TRUE(commands.count(f)) << f;
}

// --- event maps and colours -----------------------------------------------------------------

TEST_F(InstallTest, EventMapsBindKnownFunctions)
{
    XMLParser colours;
    LoadXML(colours, fm.GetConfigFullPath("color_table"));
    // Holds the colours of the "default" scheme only, so a menu entry that names a colour found
    // just in another scheme fails further down.
    std::set<std::string> colourNames;
    for (pugi::xml_node s = colours.doc.child("color_schemes"); s; s = s.next_sibling("color_schemes"))
        for (pugi::xml_node sc = s.child("color_scheme"); sc; sc = sc.next_sibling("color_scheme"))
            if (std::string(sc.attribute("name").value()) == "default")
                for (pugi::xml_node c = sc.child("color"); c; c = c.next_sibling("color")) {
                    colourNames.insert(c.text().get());
                    // A missing "A" attribute reads as 0 and fails too, so opacity has to be
                    // stated for each colour.
                    EXPECT_GT(c.attribute("A").as_float(), 0.0f) << c.text().get() << " is invisible";
                }
    // These names are required whether or not a binding mentions them; the colours that bindings
    // do use are checked at the menu entries.
    for (const char* needed : {"question_background", "question_text", "message_background", "message_text",
                               "menu_bg_default", "menu_fg_default", "menu_quick_bg"})
        EXPECT_TRUE(colourNames.count(needed)) << needed;

    struct MapFile { const char* config; std::set<std::string> types; };
    // Each file may hold only the event types listed with it, so a menu entry in default_eventmap
    // fails.
    const MapFile files[] = {{"system_eventmap", {"hardware", "menu"}}, {"default_eventmap", {"midi", "gate", "keyboard"}}};
    // Upper bounds for the index, not included themselves: gate allows 0 to 2. Menu entries have
    // no index and leave the loop before this is used. An unknown type gets a bound of 0 and so
    // fails the index check as well.
    std::map<std::string, int> limits{{"midi", 128}, {"keyboard", 512}, {"gate", 3}, {"hardware", 128}};
    // Counted per page while reading and compared after both files are done, because the entries
    // of a page may be spread over several event_map elements.
    std::map<std::string, int> pageEntries, pageDefs, pageCloses;
    int bindings = 0;
    for (const MapFile& mf : files) {
        XMLParser x;
        LoadXML(x, fm.GetConfigFullPath(mf.config));
        ASSERT_TRUE(x.doc.child("event_map")) << mf.config;
        for (pugi::xml_node em = x.doc.child("event_map"); em; em = em.next_sibling("event_map"))
            for (pugi::xml_node m = em.child("map"); m; m = m.next_sibling("map")) {
                const std::string type = m.attribute("type").value();
                // Labels the binding in failure messages by file, type, state, index and name;
                // attributes that are absent leave gaps.
                const std::string where = std::string(mf.config) + " " + type + " " + m.attribute("state").value() +
                                          " " + m.attribute("index").value() + " " + m.attribute("name").value();
                EXPECT_TRUE(mf.types.count(type)) << where;
                const std::string text = m.text().get();
                EXPECT_FALSE(text.empty()) << where;
                for (const std::string& cmd : SplitCommands(text)) {
                    // empty() is tested first, which keeps cmd[0] and back() from being used on an
                    // empty string. A blank after a comma would end up in front of the next
                    // function name.
                    EXPECT_FALSE(cmd.empty() || cmd[0] == ' ' || cmd.back() == ' ') << where << ": \"" << cmd << "\"";
                    // The "both" attribute counts for menu entries only; on other types it is
                    // ignored and the argument must be written out.
                    ExpectValidCommand(cmd, type == "menu" && m.attribute("both").as_int() != 0, where);
                    ++bindings;
                }
                if (type == "menu") {
                    const std::string page = m.attribute("state").value();
                    EXPECT_FALSE(page.empty()) << where;
                    EXPECT_FALSE(std::string(m.attribute("name").value()).empty()) << where;
                    for (const char* c : {"bg_color", "fg_color"})
                        if (m.attribute(c)) {
                            EXPECT_TRUE(colourNames.count(m.attribute(c).value()))
                                << where << " colour " << m.attribute(c).value();
                        }
                    ++pageEntries[page];
                    // The comparison adds 0 or 1, so a larger attribute value still counts as one
                    // entry.
                    pageDefs[page] += m.attribute("def").as_int() != 0;
                    pageCloses[page] += m.attribute("close").as_int() != 0;
                    // Menu entries are found by page and name, so the index and detect checks
                    // below do not apply to them.
                    continue;
                }
                if (type == "hardware") {
                    EXPECT_FALSE(std::string(m.attribute("state").value()).empty()) << where;
                }
                // The fallbacks differ on purpose of the check: a missing index reads as -1 and
                // fails, while a missing detect reads as 1 and passes.
                const int index = m.attribute("index").as_int(-1);
                const int detect = m.attribute("detect").as_int(1);
                EXPECT_TRUE(index >= 0 && index < limits[type]) << where;
                EXPECT_TRUE(detect == 0 || detect == 1) << where;
            }
    }
    // The checks in the loops say nothing if the loops find no maps, so a minimum number of
    // commands is demanded.
    EXPECT_GT(bindings, 100);
    // A page with no entries reads as 0 from the map and fails under its own name.
    for (const char* page : {"MAIN", "PRESET", "SAVE", "PERF", "FILE", "PARAMS/CTRLS", "NODESET", "MACROS",
                             "SYSTEM/LIST", "SYSTEM/INT", "SYSTEM/BOOL", "SYSTEM/ACTION", "SYSTEM/INT/EDIT",
                             "SYSTEM/LIST/EDIT", "MODMAT", "MODVIEW", "MOTION", "TEXT EDIT"})
        EXPECT_GT(pageEntries[page], 0) << page << " has no soft keys";
    for (const auto& [page, n] : pageDefs)
        EXPECT_LE(n, 1) << page << ": more than one entry for key 50";
    for (const auto& [page, n] : pageCloses)
        EXPECT_LE(n, 1) << page << ": more than one entry for the encoder push";
    EXPECT_EQ(pageDefs["MAIN"] + pageCloses["MAIN"], 0);  // the root page runs its own panel keys
}

TEST_F(InstallTest, ModulationDefaultsAndHomesAreReadable)
{
    XMLParser x;
    LoadXML(x, fm.GetConfigFullPath("default_modulators"));
    // Walks the top-level "l" elements; a file with none of them passes, as the modulators file is
    // only required to parse.
    for (pugi::xml_node l = x.doc.child("l"); l; l = l.next_sibling("l"))
        EXPECT_TRUE(l.attribute("name")) << "node set entry without a name";
    for (const char* home : {"obj", "images", "text", "fonts", "G2D/programs", "glyph/programs"})
        EXPECT_TRUE(fs::is_directory(fs::path(kBase) / home)) << home;
}

// The event system reads the bundled files as they are: every setting the program reads is
// found, and both event maps load without a complaint.
TEST_F(InstallTest, EventSystemReadsTheBundledFiles)
{
    // A local instance, so the results come from the three files loaded here and not from what the
    // program-wide event system holds.
    EventSystem es;
    // Cleared once before the first load, so the empty warning text checked later covers the
    // settings and both event maps together.
    ClearWarnings();
    ASSERT_TRUE(es.LoadSystemSettings(fm.GetConfigFullPath("system_settings")));
    EXPECT_TRUE(es.MissingRequiredSettings().empty());
    // These repeat defaults already checked in the raw XML, this time through the accessors, which
    // shows that the values survive the event system's own reading.
    EXPECT_EQ(es.SettingList("VFORMAT"), "PAL");
    EXPECT_EQ(es.SettingInt("PERFLOAD"), 1);
    EXPECT_EQ(es.SettingInt("MAPURX"), 100);
    ASSERT_TRUE(es.LoadSettings(fm.GetConfigFullPath("system_eventmap")));
    ASSERT_TRUE(es.LoadSettings(fm.GetConfigFullPath("default_eventmap")));
    EXPECT_EQ(LastWarnings(), "");
    // An exact count: adding or removing a soft key on the MAIN page means changing this number as
    // well.
    EXPECT_EQ(es.MenuEntryCount("MAIN"), 16);
    // The whole command list of the slot is compared, so a second command bound to it fails just
    // like a missing one. The argument stays part of the stored text.
    EXPECT_EQ(es.midi_table[1][36], std::vector<std::string>{"PRESET_Load 0"});
    EXPECT_EQ(es.gate_table[0][0], std::vector<std::string>{"ENV_Trigger_1 0"});
}
