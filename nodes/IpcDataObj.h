// The block a node shares with its companion program (the text renderer "lumaglyph" or the
// 2D script runner "lumasketch"): one System V shared-memory segment of exactly 313056
// bytes, little-endian, 32-bit integers and IEEE single floats, strings NUL-terminated.
//
// The layout is fixed: the companions are separate programs (one of them in Python) that
// read and write the same bytes, so every offset is checked here at compile time and the
// Python companion carries the same table (a test compares the two).
//
// Who holds the block (the node between its take of semaphore 0 and its post of semaphore
// 1, the companion between its take of 1 and its post of 0) is the only one that touches it.
// This header is plain C-compatible data; the C++ companion includes it too.
#pragma once

#include <cstddef>
#include <cstdint>

// One note slot of the 2D node's table.
struct modDataTable {
    int32_t id;        // 0: free or silent; else the note's id
    int32_t note;      // note number (or slot number)
    int32_t velocity;  // 0..127
    int32_t rate;      // frame counter or per-frame step, by mode
};

// The values of `system_mode`.
enum enSysMode : int32_t {
    tPrepareForFont = 0,  // what a new block holds
    tReceiveFont = 1,     // text: this round hands over the font in font_path
    tEndFontSend = 2,     // text: the hand-over is complete
    tExit = 3,            // never written by the node
    tRun = 4,             // 2D: written at set-up
};

constexpr int kIpcWidth = 320;
constexpr int kIpcHeight = 240;
constexpr int kIpcPathSize = 1024;
constexpr int kIpcNameSize = 80;
constexpr int kIpcNoteSlots = 24;

struct IpcDataObj {
    uint8_t surfData[kIpcWidth * kIpcHeight * 4];  // bottom row first, R,G,B,A, not premultiplied
    char font_path[kIpcPathSize];
    char prog_path[kIpcPathSize];
    char text_path[kIpcPathSize];
    char error_msg[kIpcPathSize];
    int32_t text_mode;
    int32_t last_text_mode;
    int32_t advance_mode;
    int32_t trans_mode;
    int32_t hold_count;
    int32_t end_of_text_mode;
    int32_t trigger;
    int32_t reset;
    int32_t accent;
    float fParams[3];
    float GLBTimeMod;
    int32_t iTime;
    float fTime;
    char fParamsNames[3][kIpcNameSize];
    int32_t system_mode;
    int32_t loadNewText;
    int32_t loadNewFont;
    int32_t loadNewProg;
    int32_t loadNewLiveBuffer;
    int32_t loadNewFparamText;
    int32_t textLoadError;
    int32_t fontLoadError;
    int32_t progLoadError;
    int32_t handshake;
    char livebuffer[kIpcPathSize];
    modDataTable MDT[kIpcNoteSlots];
    uint8_t newModDataMode;
    uint8_t padding[3];
    int32_t newNoteIndex;
    int32_t maxSlots;
};

constexpr size_t kIpcBlockSize = 313056;

static_assert(sizeof(float) == 4, "the block holds IEEE single floats");
static_assert(sizeof(modDataTable) == 16, "a note slot is four 32-bit integers");
static_assert(offsetof(IpcDataObj, surfData) == 0, "layout");
static_assert(offsetof(IpcDataObj, font_path) == 307200, "layout");
static_assert(offsetof(IpcDataObj, prog_path) == 308224, "layout");
static_assert(offsetof(IpcDataObj, text_path) == 309248, "layout");
static_assert(offsetof(IpcDataObj, error_msg) == 310272, "layout");
static_assert(offsetof(IpcDataObj, text_mode) == 311296, "layout");
static_assert(offsetof(IpcDataObj, last_text_mode) == 311300, "layout");
static_assert(offsetof(IpcDataObj, advance_mode) == 311304, "layout");
static_assert(offsetof(IpcDataObj, trans_mode) == 311308, "layout");
static_assert(offsetof(IpcDataObj, hold_count) == 311312, "layout");
static_assert(offsetof(IpcDataObj, end_of_text_mode) == 311316, "layout");
static_assert(offsetof(IpcDataObj, trigger) == 311320, "layout");
static_assert(offsetof(IpcDataObj, reset) == 311324, "layout");
static_assert(offsetof(IpcDataObj, accent) == 311328, "layout");
static_assert(offsetof(IpcDataObj, fParams) == 311332, "layout");
static_assert(offsetof(IpcDataObj, GLBTimeMod) == 311344, "layout");
static_assert(offsetof(IpcDataObj, iTime) == 311348, "layout");
static_assert(offsetof(IpcDataObj, fTime) == 311352, "layout");
static_assert(offsetof(IpcDataObj, fParamsNames) == 311356, "layout");
static_assert(offsetof(IpcDataObj, system_mode) == 311596, "layout");
static_assert(offsetof(IpcDataObj, loadNewText) == 311600, "layout");
static_assert(offsetof(IpcDataObj, loadNewFont) == 311604, "layout");
static_assert(offsetof(IpcDataObj, loadNewProg) == 311608, "layout");
static_assert(offsetof(IpcDataObj, loadNewLiveBuffer) == 311612, "layout");
static_assert(offsetof(IpcDataObj, loadNewFparamText) == 311616, "layout");
static_assert(offsetof(IpcDataObj, textLoadError) == 311620, "layout");
static_assert(offsetof(IpcDataObj, fontLoadError) == 311624, "layout");
static_assert(offsetof(IpcDataObj, progLoadError) == 311628, "layout");
static_assert(offsetof(IpcDataObj, handshake) == 311632, "layout");
static_assert(offsetof(IpcDataObj, livebuffer) == 311636, "layout");
static_assert(offsetof(IpcDataObj, MDT) == 312660, "layout");
static_assert(offsetof(IpcDataObj, newModDataMode) == 313044, "layout");
static_assert(offsetof(IpcDataObj, newNoteIndex) == 313048, "layout");
static_assert(offsetof(IpcDataObj, maxSlots) == 313052, "layout");
static_assert(sizeof(IpcDataObj) == kIpcBlockSize, "the block is 313056 bytes");

// The block's fields by name and offset, for the test that compares them with the Python
// companion's table.
struct IpcField {
    const char* name;
    size_t offset;
};
constexpr IpcField kIpcFields[] = {
    {"surfData", offsetof(IpcDataObj, surfData)},
    {"font_path", offsetof(IpcDataObj, font_path)},
    {"prog_path", offsetof(IpcDataObj, prog_path)},
    {"text_path", offsetof(IpcDataObj, text_path)},
    {"error_msg", offsetof(IpcDataObj, error_msg)},
    {"text_mode", offsetof(IpcDataObj, text_mode)},
    {"last_text_mode", offsetof(IpcDataObj, last_text_mode)},
    {"advance_mode", offsetof(IpcDataObj, advance_mode)},
    {"trans_mode", offsetof(IpcDataObj, trans_mode)},
    {"hold_count", offsetof(IpcDataObj, hold_count)},
    {"end_of_text_mode", offsetof(IpcDataObj, end_of_text_mode)},
    {"trigger", offsetof(IpcDataObj, trigger)},
    {"reset", offsetof(IpcDataObj, reset)},
    {"accent", offsetof(IpcDataObj, accent)},
    {"fParams", offsetof(IpcDataObj, fParams)},
    {"GLBTimeMod", offsetof(IpcDataObj, GLBTimeMod)},
    {"iTime", offsetof(IpcDataObj, iTime)},
    {"fTime", offsetof(IpcDataObj, fTime)},
    {"fParamsNames", offsetof(IpcDataObj, fParamsNames)},
    {"system_mode", offsetof(IpcDataObj, system_mode)},
    {"loadNewText", offsetof(IpcDataObj, loadNewText)},
    {"loadNewFont", offsetof(IpcDataObj, loadNewFont)},
    {"loadNewProg", offsetof(IpcDataObj, loadNewProg)},
    {"loadNewLiveBuffer", offsetof(IpcDataObj, loadNewLiveBuffer)},
    {"loadNewFparamText", offsetof(IpcDataObj, loadNewFparamText)},
    {"textLoadError", offsetof(IpcDataObj, textLoadError)},
    {"fontLoadError", offsetof(IpcDataObj, fontLoadError)},
    {"progLoadError", offsetof(IpcDataObj, progLoadError)},
    {"handshake", offsetof(IpcDataObj, handshake)},
    {"livebuffer", offsetof(IpcDataObj, livebuffer)},
    {"MDT", offsetof(IpcDataObj, MDT)},
    {"newModDataMode", offsetof(IpcDataObj, newModDataMode)},
    {"newNoteIndex", offsetof(IpcDataObj, newNoteIndex)},
    {"maxSlots", offsetof(IpcDataObj, maxSlots)},
};
