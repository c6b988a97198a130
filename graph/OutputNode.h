// The output node "OUT": the last node of the render graph. It draws its one input through a
// fragment shader composed from a template and up to three macros (named GLSL snippets, one
// per macro slot, each controlled by one of the panel's macro knobs "MACRO 1".."MACRO 3"),
// with the preset-fade factor, invert and freeze, onto a quad whose four corners can be moved
// freely (corner mapping, drawn with projective texture coordinates so the picture stays one
// perspective quadrilateral across both triangles).
//
// Files:
//   macro definitions  top-level <macro name=".." type="shader|system" colorspace="prergb|
//                      postrgb|hsv" [warning="0.1"] [warnText=".."]>GLSL</macro>; the code may
//                      hold [FPARAM], which becomes fparams[<slot>].
//   template           a complete fragment shader with the placeholders [PRERGB], [POSTRGB]
//                      and [HSV]; the code of each slot's macro goes in at every placeholder of
//                      its colour space, slots in slot order. Macro code is inserted literally.
//   macro settings     top-level <macro_config index="0..2" setting="name|None"/> and an <n>
//                      node record whose <f i=".." c m mn mx md fmap j/> set the three float
//                      parameters (added to the knobs).
//
// Threads: every GL call (construction, shader composition, Render, loadNewVertexBuffer) runs
// on the main thread; LoadMacros, ReplaceMacro and loadNewVertexBuffer called from another
// thread are handed to the main thread through the node master. setVertexPositions may be
// called from the menu's display thread: the quad arrays are guarded by `quadMtx`. The macro
// slots are atomics; the definitions map changes only under `macroMtx` (menu code that walks
// it holds the lock, see MacroNames). Invert and freeze are atomics set by their functions
// from any thread.
#pragma once

#include "graph/Nodes.h"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// One macro definition.
struct macroPreset {
    std::string name;
    std::string type;        // "shader" or "system"
    std::string colorspace;  // "prergb", "postrgb" or "hsv"; empty for system macros
    float warnValue = -1.0f; // knob level at or below which the menu warns; -1 for none
    std::string warnText;
    std::string glslCode;
};

class OutputNode : public Node {
public:
    std::atomic<int> invert{0};
    std::atomic<int> freeze{0};
    float local_fade = 1.0f;
    // All definitions by name. Entries are never removed, so pointers into it stay valid.
    std::map<std::string, macroPreset> macroPresets;
    // The macro in each slot, or null.
    std::array<std::atomic<const macroPreset*>, 3> macro{};
    std::string macroTemplateFilePath;
    std::string macroTemplate;
    // System values a system macro can drive: name -> the address of a float-pointer cell.
    std::map<std::string, float**> systemModPointers;
    // The "MACRO 1".."MACRO 3" modulation slots.
    float* macroKnob[3] = {nullptr, nullptr, nullptr};
    // Each slot's knob value of the current frame, 0..1 (written with CellStore, so other
    // threads may read it with CellLoad).
    float finalMacroValue[3] = {0.0f, 0.0f, 0.0f};

    GLuint GOutQuadVertexBuffer = 0;
    float quad_vertex_positions[24];
    float indexArray[24];
    GLuint IndexBuffer = 0;
    GLint attribLoc_index = -1;

    // The performance's fade counter (frames; 0 while no fade runs). Set by whoever owns the
    // performance; while unset the fade counter reads 0.
    std::function<int()> fadeCounter;

    // Guards macroPresets (writers: LoadMacroDefinitions).
    mutable std::mutex macroMtx;
    // Guards quad_vertex_positions and indexArray.
    mutable std::mutex quadMtx;

    OutputNode(const std::string& name, NodeMaster* master);
    ~OutputNode() override;

    void Render() override;
    void RegisterEvents() override;
    void NodeSetChangeInit() override {}

    // ---- macros
    // Reads a definitions file; an unreadable file changes nothing (warning on stderr).
    void LoadMacroDefinitions(const std::string& path);
    // `cell` is the address of a float pointer that a system macro named `name` points at
    // its slot's knob value (and back to null when no slot holds that macro).
    void RegisterSystemModulation(float** cell, const std::string& name);
    void SetMacroTemplate(const std::string& path);
    // Reads the template file into macroTemplate: 1, or 0 when it cannot be read (the
    // template text is then empty).
    int InitMacroTemplate();
    // "None" empties the slot, a defined name fills it; anything else, or a slot outside
    // 0..2, changes nothing.
    void SetMacroSetting(int slot, const std::string& setting);
    // Composes macroTemplate from the slots and compiles it (main thread).
    void FinalizeMacroSettings();
    // Reads a macro settings file, rebuilds the shader and applies the parameter settings.
    // An unreadable file changes nothing.
    void LoadMacros(const std::string& path);
    // Re-reads the template, sets the slot and rebuilds; does nothing when the template
    // cannot be read.
    void ReplaceMacro(int slot, const std::string& name);
    // The shader text that the current template and slots give (no GL, nothing changes):
    // what FinalizeMacroSettings compiles.
    std::string ComposeShader(const std::string& templateText) const;

    // Menu helpers (any thread).
    std::vector<std::string> MacroNames() const;
    // Copy of a definition; false when the name is not defined.
    bool GetMacroPreset(const std::string& name, macroPreset& out) const;
    // Name of the macro in a slot, "None" when empty or the slot is out of range.
    std::string MacroSlotName(int slot) const;
    // A slot's knob value of the last rendered frame.
    float MacroValue(int slot) const;

    void Invert(const std::string& level);
    void Freeze(const std::string& level);

    // ---- corner mapping
    // Corners in output space (0..1, y up). 1 when accepted (both arrays rewritten), 0 when
    // rejected (nothing changes). No GL call; call loadNewVertexBuffer afterwards.
    int setVertexPositions(float llx, float lly, float lrx, float lry, float ulx, float uly, float urx, float ury);
    // Applies the settings MAPLLX..MAPURY (percent) through setVertexPositions; its result.
    int ApplyMappingSettings();
    // Uploads both arrays and clears the output to opaque black (main thread).
    void loadNewVertexBuffer();
    static float crossProduct(const float a[2], const float b[2], const float c[2]);
    void setUV(int vertex, float x, float y, float z, float w);
    // Copies of the two arrays (under quadMtx).
    void GetQuad(float positions[24], float uv[24]) const;

private:
    // Values of one accepted mapping, computed before anything is stored.
    static int ComputeQuad(const float c[8], float positions[24], float uv[24]);
};
