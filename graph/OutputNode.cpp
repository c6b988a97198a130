// The output node: macro definitions, shader composition from the template, rendering with
// the macro knobs, fade, invert and freeze, and the corner-mapped output quad.
#include "graph/OutputNode.h"

#include "core/EventSystem.h"
#include "core/XMLParser.h"
#include "graph/NodeMaster.h"
#include "modulation/ModMatrix.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The construction quad: lower-left, lower-right, upper-left, lower-right, upper-left,
// upper-right corners of the unit square, each (x, y, 1, 1).
const float kUnitQuad[24] = {0, 0, 1, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1};
// Both vertex buffers are created with this size and refilled with it by loadNewVertexBuffer, so
// the arrays and this constant must change together.
constexpr GLsizeiptr kQuadBytes = sizeof(kUnitQuad);

const char* const kPlaceholders[3] = {"[PRERGB]", "[POSTRGB]", "[HSV]"};

// Replaces every occurrence of `from` in `text` by `to`, taken literally (no pattern or format
// sequences), scanning on after each inserted text so an insertion that contains `from` is
// not replaced again.
void ReplaceAllLiteral(std::string& text, const std::string& from, const std::string& to)
{
    // An empty search text matches at every position without moving `pos`, so the loop would never
    // end.
    if (from.empty())
        return;
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        size_t hit = text.find(from, pos);
        if (hit == std::string::npos)
            break;
        out.append(text, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    if (pos == 0)
        return;
    out.append(text, pos, std::string::npos);
    text.swap(out);
}

// The placeholder a colour space writes to, or null for an unknown one.
const char* PlaceholderOf(const std::string& colorspace)
{
    if (colorspace == "prergb")
        return kPlaceholders[0];
    if (colorspace == "postrgb")
        return kPlaceholders[1];
    if (colorspace == "hsv")
        return kPlaceholders[2];
    return nullptr;
}

// All text and CDATA children of an element, in order (comments inside the code are skipped).
std::string ElementText(pugi::xml_node node)
{
    std::string text;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            text += c.value();
    return text;
}

bool ParseFloatAttr(pugi::xml_attribute a, float& out)
{
    return Parameters::ParseLeadingFloat(a.value(), out);
}

bool ParseIntAttr(pugi::xml_attribute a, int& out)
{
    const char* s = a.value();
    char* end = nullptr;
    // Takes a leading number, so "2x" gives 2. The range check also turns away the limits that
    // strtol returns on overflow; `out` is untouched on failure.
    long v = std::strtol(s, &end, 10);
    if (end == s || v < -1000000 || v > 1000000)
        return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

// =========================================================================== construction

OutputNode::OutputNode(const std::string& name, NodeMaster* master) : Node(name, master)
{
    nodeTypeName = "OUT";
    InitInputs(1);
    uniformLoc_map["tex"] = -1;
    uniformLoc_map["iparams"] = -1;
    CreateDefaultTextures(1);

    InitFParams(3, nodeName);
    {
        std::lock_guard<std::recursive_mutex> g(paramsMtx);
        for (int i = 0; i < 3; ++i)
            fParamsLocalConstants[i] = 0.0f;
    }
    InitFileLists(0, 2);

    macroKnob[0] = MATRIX->GetModPointer("MACRO 1");
    macroKnob[1] = MATRIX->GetModPointer("MACRO 2");
    macroKnob[2] = MATRIX->GetModPointer("MACRO 3");

    for (auto& m : macro)
        m.store(nullptr);
    specialNode = 1;

    std::memcpy(quad_vertex_positions, kUnitQuad, sizeof(kUnitQuad));
    std::memcpy(indexArray, kUnitQuad, sizeof(kUnitQuad));
    glGenBuffers(1, &GOutQuadVertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, GOutQuadVertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, kQuadBytes, quad_vertex_positions, GL_STATIC_DRAW);
    // Despite its name this holds four floats of texture coordinates per vertex, not element
    // indices, hence GL_ARRAY_BUFFER here and glDrawArrays in Render.
    glGenBuffers(1, &IndexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, IndexBuffer);
    glBufferData(GL_ARRAY_BUFFER, kQuadBytes, indexArray, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    attribLoc_index = ProgramReady() ? glGetAttribLocation(ObjProg.id, "index") : -1;
}

OutputNode::~OutputNode()
{
    // GL calls need a current context; without one the two buffers are left to go with their
    // context.
    if (!GLContextIsCurrent())
        return;
    if (GOutQuadVertexBuffer)
        glDeleteBuffers(1, &GOutQuadVertexBuffer);
    if (IndexBuffer)
        glDeleteBuffers(1, &IndexBuffer);
}

void OutputNode::RegisterEvents()
{
    if (!E)
        return;
    addEventFunc(nodeName, "STATES", "Invert", nodeName + "_Invert", "Invert Output");
    E->AddFunc1Arg(nodeName + "_Invert", [this](const std::string& v) { Invert(v); }, 0);
    addEventFunc(nodeName, "STATES", "Freeze", nodeName + "_Freeze", "Freeze Output");
    E->AddFunc1Arg(nodeName + "_Freeze", [this](const std::string& v) { Freeze(v); }, 0);
}

void OutputNode::Invert(const std::string& level)
{
    // Only the exact text "1" switches on; anything else, such as "0", "1.0" or an empty string,
    // switches off.
    invert = level == "1" ? 1 : 0;
}

void OutputNode::Freeze(const std::string& level)
{
    freeze = level == "1" ? 1 : 0;
}

// =========================================================================== macros

void OutputNode::LoadMacroDefinitions(const std::string& path)
{
    XMLParser X;
    if (!X.LoadFile(path)) {
        LogWarning("cannot read the macro definitions %s; the definitions stay as they were", path.c_str());
        return;
    }
    // Taken after parsing, so other threads wait only for the loop below. Nothing here recompiles:
    // a macro already in a slot gets its new code at the next FinalizeMacroSettings.
    std::lock_guard<std::mutex> g(macroMtx);
    for (pugi::xml_node m = X.doc.child("macro"); m; m = m.next_sibling("macro")) {
        macroPreset p;
        p.name = m.attribute("name").value();
        p.type = m.attribute("type").value();
        if (p.name.empty() || (p.type != "shader" && p.type != "system"))
            continue;
        if (p.type == "shader") {
            p.colorspace = m.attribute("colorspace").value();
            if (!ParseFloatAttr(m.attribute("warning"), p.warnValue))
                p.warnValue = -1.0f;
            p.warnText = m.attribute("warnText").value();
            p.glslCode = ElementText(m);
        }
        // Replacing in place keeps the address that a slot may already hold.
        macroPresets[p.name] = std::move(p);
    }
}

void OutputNode::RegisterSystemModulation(float** cell, const std::string& name)
{
    systemModPointers[name] = cell;
}

void OutputNode::SetMacroTemplate(const std::string& path)
{
    macroTemplateFilePath = path;
}

// Has to run before each rebuild: FinalizeMacroSettings overwrites macroTemplate with the composed
// text, in which no placeholder is left for another macro.
int OutputNode::InitMacroTemplate()
{
    macroTemplate.clear();
    std::string text;
    if (!ReadWholeFile(macroTemplateFilePath, text, kMaxShaderBytes))
        return 0;
    macroTemplate = std::move(text);
    return 1;
}

void OutputNode::SetMacroSetting(int slot, const std::string& setting)
{
    if (slot < 0 || slot > 2)
        return;
    if (setting == "None") {
        macro[slot] = nullptr;
        return;
    }
    // The slot gets the address of the map's own entry. std::map keeps that address when other
    // entries are added, so the pointer can be used after the lock is released.
    std::lock_guard<std::mutex> g(macroMtx);
    auto it = macroPresets.find(setting);
    if (it != macroPresets.end())
        macro[slot] = &it->second;
}

std::string OutputNode::ComposeShader(const std::string& templateText) const
{
    // Held through the whole composition, because LoadMacroDefinitions may replace the code and
    // colour space of an entry that a slot points at.
    std::lock_guard<std::mutex> g(macroMtx);
    std::string text = templateText;
    for (int s = 0; s < 3; ++s) {
        const macroPreset* m = macro[s].load();
        if (!m || m->type != "shader")
            continue;
        const char* p = PlaceholderOf(m->colorspace);
        if (!p)
            continue;
        // Works on a copy, so the definition keeps [FPARAM] and can serve another slot. In slot 1
        // it becomes fparams[1], the component in which Render passes that slot's value.
        std::string code = m->glslCode;
        ReplaceAllLiteral(code, "[FPARAM]", "fparams[" + std::to_string(s) + "]");
        // The line break stops a trailing // comment in the macro from swallowing what follows.
        // With hsv macros A in slot 0 and C in slot 2, [HSV] becomes A, [HSV] and then A, C,
        // [HSV], each on a new line.
        code += "\n";
        code += p;
        // The placeholder stays after the inserted code, so the next slot of the same colour
        // space follows this one.
        ReplaceAllLiteral(text, p, code);
    }
    // The markers are not GLSL and have to go before compiling; with all slots empty this yields
    // the bare template.
    for (const char* p : kPlaceholders)
        ReplaceAllLiteral(text, p, "");
    return text;
}

void OutputNode::FinalizeMacroSettings()
{
    // Clears the cells first, so that a value whose macro has left its slot is no longer driven.
    for (auto& kv : systemModPointers)
        if (kv.second)
            *kv.second = nullptr;
    for (int s = 0; s < 3; ++s) {
        const macroPreset* m = macro[s].load();
        if (!m || m->type != "system")
            continue;
        // The cell points at the slot's live value, so what Render stores reaches the reader
        // without another call here. If two slots hold the same system macro, the higher slot
        // wins.
        auto it = systemModPointers.find(m->name);
        if (it != systemModPointers.end() && it->second)
            *it->second = &finalMacroValue[s];
    }
    // ComposeShader locks macroMtx, which is not recursive, so the caller must not hold it.
    macroTemplate = ComposeShader(macroTemplate);
    LoadNewFragShaderFromString(macroTemplate, macroTemplateFilePath);
    attribLoc_index = ProgramReady() ? glGetAttribLocation(ObjProg.id, "index") : -1;
}

void OutputNode::LoadMacros(const std::string& path)
{
    if (!NM->OnMainThread()) {
        NM->RunOnMain([this, path] { LoadMacros(path); });
        return;
    }
    XMLParser X;
    if (!X.LoadFile(path)) {
        LogWarning("cannot read the macro settings %s; the output macros stay as they were", path.c_str());
        return;
    }
    // The template is re-read only once the settings file has parsed, so an unreadable settings
    // file leaves macroTemplate alone. Slots that the file does not list keep their macro.
    if (InitMacroTemplate()) {
        for (pugi::xml_node c = X.doc.child("macro_config"); c; c = c.next_sibling("macro_config")) {
            int index;
            if (!ParseIntAttr(c.attribute("index"), index))
                continue;
            SetMacroSetting(index, c.attribute("setting").value());
        }
    } else {
        LogWarning("cannot read the macro template %s", macroTemplateFilePath.c_str());
    }
    FinalizeMacroSettings();

    for (pugi::xml_node n = X.doc.child("n"); n; n = n.next_sibling("n")) {
        for (pugi::xml_node f = n.child("f"); f; f = f.next_sibling("f")) {
            // A record without "i" addresses parameter 0; one whose "i" is no number is skipped.
            int p = 0;
            if (f.attribute("i") && !ParseIntAttr(f.attribute("i"), p))
                continue;
            if (p < 0 || p >= fMaxParamsCount) {
                LogWarning("macro settings %s: no output parameter %d; skipped", path.c_str(), p);
                continue;
            }
            if (pugi::xml_attribute a = f.attribute("c"))
                FSetText(p, a.value());
            if (pugi::xml_attribute a = f.attribute("m"))
                SetFModMap(p, a.value());
            if (pugi::xml_attribute a = f.attribute("mn"))
                FMinText(p, a.value());
            if (pugi::xml_attribute a = f.attribute("mx"))
                FMaxText(p, a.value());
            if (pugi::xml_attribute a = f.attribute("md"))
                FModeText(p, a.value());
            if (pugi::xml_attribute a = f.attribute("fmap"))
                FCurveText(p, a.value());
            if (pugi::xml_attribute a = f.attribute("j"))
                JSetText(p, a.value());
        }
    }
}

void OutputNode::ReplaceMacro(int slot, const std::string& name)
{
    if (!NM->OnMainThread()) {
        NM->RunOnMain([this, slot, name] { ReplaceMacro(slot, name); });
        return;
    }
    // Reading comes first: on failure the slot and the running shader stay as they are, though
    // macroTemplate is left empty.
    if (!InitMacroTemplate()) {
        LogWarning("cannot read the macro template %s; macro not changed", macroTemplateFilePath.c_str());
        return;
    }
    SetMacroSetting(slot, name);
    FinalizeMacroSettings();
}

std::vector<std::string> OutputNode::MacroNames() const
{
    std::lock_guard<std::mutex> g(macroMtx);
    std::vector<std::string> names;
    names.reserve(macroPresets.size());
    for (const auto& kv : macroPresets)
        names.push_back(kv.first);
    return names;
}

bool OutputNode::GetMacroPreset(const std::string& name, macroPreset& out) const
{
    std::lock_guard<std::mutex> g(macroMtx);
    auto it = macroPresets.find(name);
    if (it == macroPresets.end())
        return false;
    out = it->second;
    return true;
}

std::string OutputNode::MacroSlotName(int slot) const
{
    if (slot < 0 || slot > 2)
        return "None";
    const macroPreset* m = macro[slot].load();
    if (!m)
        return "None";
    // The lock is for the text: LoadMacroDefinitions moves a whole new preset into the entry, its
    // name string included.
    std::lock_guard<std::mutex> g(macroMtx);
    return m->name;
}

float OutputNode::MacroValue(int slot) const
{
    return slot >= 0 && slot < 3 ? CellLoad(&finalMacroValue[slot]) : 0.0f;
}

// =========================================================================== rendering

void OutputNode::Render()
{
    // Inputs are rendered even while frozen, so the nodes before this one keep running; the return
    // below then leaves the last picture in the output texture.
    RenderInputs();
    if (renderFlag || freeze.load())
        return;
    GenerateLocalTime();
    GenerateLocalParams();

    // Parameter and knob add up and are then clamped: 0.3 + 0.9 = 1.2 becomes 1. The lower test is
    // written negated because NaN fails any ordered comparison, so NaN ends as 0.
    for (int s = 0; s < 3; ++s) {
        float v = (s < static_cast<int>(local_fParams.size()) ? local_fParams[s] : 0.0f) + CellLoad(macroKnob[s]);
        if (!(v >= 0.0f))  // also NaN
            v = 0.0f;
        if (v > 1.0f)
            v = 1.0f;
        CellStore(&finalMacroValue[s], v);
    }

    // Fade factor: 1 with no fade running; a fade length of 0 or less (changed during a fade)
    // means no fade rather than a division by zero.
    const int f = fadeCounter ? fadeCounter() : 0;
    local_fade = 1.0f;
    if (f != 0) {
        const int fadeLen = E ? E->SettingInt("FADE") : 0;
        // With FADE at 60 and the counter at 15 the factor is 1 - 15/60 = 0.75; a counter of 90
        // would give -0.5 and is held at 0.
        if (fadeLen > 0)
            local_fade = std::min(1.0f, std::max(0.0f, 1.0f - static_cast<float>(f) / static_cast<float>(fadeLen)));
    }

    GLTexture& out = texture[0];
    if (!ProgramReady()) {
        ClearOutput();
        renderFlag = 1;
        return;
    }
    BeginPass(out.framebufferId, out.width, out.height);
    // Offset and scale fit corners kept in 0..1: 0 * 2 - 1 = -1 and 1 * 2 - 1 = 1, the range of
    // clip space.
    glUniform2f(Loc("offset"), -1.0f, -1.0f);
    glUniform2f(Loc("scale"), 2.0f, 2.0f);
    glUniform2f(Loc("tres"), static_cast<float>(NM->screenWidth), static_cast<float>(NM->screenHeight));
    // The first three components follow the slot order that ComposeShader's fparams[<slot>] relies
    // on; the fade takes the fourth.
    glUniform4f(Loc("fparams"), finalMacroValue[0], finalMacroValue[1], finalMacroValue[2], local_fade);
    glUniform4i(Loc("iparams"), invert.load(), 0, 0, 0);
    glUniform1f(Loc("ftime"), local_fTime);
    glUniform1i(Loc("itime"), local_iTime);
    glUniform1i(Loc("tex"), 0);

    // Looked up from the program in use, so a relinked program is always drawn right.
    attribLoc_vertex = glGetAttribLocation(ObjProg.id, "vertex");
    attribLoc_index = glGetAttribLocation(ObjProg.id, "index");

    if (attribLoc_index >= 0) {
        glBindBuffer(GL_ARRAY_BUFFER, IndexBuffer);
        glVertexAttribPointer(static_cast<GLuint>(attribLoc_index), 4, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(static_cast<GLuint>(attribLoc_index));
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, InputTextureId(0));
    if (attribLoc_vertex >= 0) {
        glBindBuffer(GL_ARRAY_BUFFER, GOutQuadVertexBuffer);
        glVertexAttribPointer(static_cast<GLuint>(attribLoc_vertex), 4, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(static_cast<GLuint>(attribLoc_vertex));
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    // The other passes only feed "vertex"; leave no array enabled that points at our buffer.
    if (attribLoc_index >= 0 && attribLoc_index != attribLoc_vertex)
        glDisableVertexAttribArray(static_cast<GLuint>(attribLoc_index));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    renderFlag = 1;
}

// =========================================================================== corner mapping

float OutputNode::crossProduct(const float a[2], const float b[2], const float c[2])
{
    // Twice the signed area of the triangle a, b, c: positive when it turns counter-clockwise with
    // y up, 0 on a straight line. For (0,0), (1,0), (0,1) it is 1 * 1 - 0 * 0 = 1.
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

void OutputNode::setUV(int vertex, float x, float y, float z, float w)
{
    if (vertex < 0 || vertex > 5)
        return;
    // Changes the copy in memory only; the GL buffer follows at loadNewVertexBuffer. The next
    // mapping that setVertexPositions accepts overwrites it.
    std::lock_guard<std::mutex> g(quadMtx);
    float* v = indexArray + 4 * vertex;
    v[0] = x;
    v[1] = y;
    v[2] = z;
    v[3] = w;
}

// Takes the corners in the order LL, LR, UL, UR, x before y. The checks all come before the first
// write, so on 0 neither output array has been touched.
int OutputNode::ComputeQuad(const float c[8], float positions[24], float uv[24])
{
    const float llx = c[0], lly = c[1], lrx = c[2], lry = c[3];
    const float ulx = c[4], uly = c[5], urx = c[6], ury = c[7];
    for (int i = 0; i < 8; ++i)
        if (!std::isfinite(c[i]))
            return 0;

    // Left of right, below above.
    if (!(llx < lrx && ulx < urx && lly < uly && lry < ury))
        return 0;

    // Convex: walking LL, UL, UR, LR every turn has the same sense (nearly straight ones pass).
    const float P[4][2] = {{llx, lly}, {ulx, uly}, {urx, ury}, {lrx, lry}};
    // The last turn that counted; 0 at first, so the first product passes. The unit square gives
    // -1 at each corner. With UR pulled in to (0.3, 0.3) the first turns are -0.3 and 0.4, and
    // their negative product rejects the quad.
    float p = 0.0f;
    for (int i = 0; i < 4; ++i) {
        float k = crossProduct(P[i], P[(i + 1) % 4], P[(i + 2) % 4]);
        if (std::fabs(k) <= 0.0001f)
            continue;
        if (k * p < 0.0f)
            return 0;
        p = k;
    }

    // Where the diagonals LL->UR and LR->UL cross: fraction t along the first, s along the
    // second. A crossing at a corner (t or s at 0 or 1) gives no usable perspective.
    const float a = urx - llx, b = ury - lly;
    const float cc = ulx - lrx, d = uly - lry;
    // Solves LL + t * (a, b) = LR + s * (cc, d). The determinant is twice the quad's area, 2 for
    // the unit square, so this test turns away quads too small to divide by.
    const float den = a * d - b * cc;
    if (den < 0.00001f)
        return 0;
    const float e = lly - lry, f = llx - lrx;
    // For the unit square e is 0 and f is -1, so t = s = 1/2: the diagonals cross in the middle.
    const float t = (cc * e - d * f) / den;
    const float s = (a * e - b * f) / den;
    if (std::fabs(t) < 0.00001f || std::fabs(s) < 0.00001f)
        return 0;
    if (std::fabs(1.0f - t) < 0.00001f || std::fabs(1.0f - s) < 0.00001f)
        return 0;

    // Each corner's weight is its whole diagonal divided by the part beyond the crossing. A
    // trapezoid of height 1 with lower edge 0..1 and upper edge 0.25..0.75 has t = s = 2/3, so the
    // lower corners get 3 and the upper ones 1.5, the same 2:1 as the edge lengths.
    const float qLL = static_cast<float>(1.0 / (1.0 - static_cast<double>(t)));
    const float qLR = static_cast<float>(1.0 / (1.0 - static_cast<double>(s)));
    const float qUR = 1.0f / t;
    const float qUL = 1.0f / s;
    if (!std::isfinite(qLL) || !std::isfinite(qLR) || !std::isfinite(qUR) || !std::isfinite(qUL))
        return 0;

    // The same vertex order as kUnitQuad; vertex n of one buffer is drawn with vertex n of the
    // other.
    const float pos[6][2] = {{llx, lly}, {lrx, lry}, {ulx, uly}, {ulx, uly}, {lrx, lry}, {urx, ury}};
    for (int v = 0; v < 6; ++v) {
        positions[4 * v + 0] = pos[v][0];
        positions[4 * v + 1] = pos[v][1];
        positions[4 * v + 2] = 1.0f;
        positions[4 * v + 3] = 1.0f;
    }
    // Stored as (u * q, v * q, q, 0), so that dividing by the third value after interpolation
    // restores u and v in perspective. Lower corners get v = 1 and upper ones v = 0: LL is (0, q,
    // q), which gives (0, 1).
    const float tex[6][4] = {{0, qLL, qLL, 0}, {qLR, qLR, qLR, 0}, {0, 0, qUL, 0},
                             {0, 0, qUL, 0},   {qLR, qLR, qLR, 0}, {qUR, 0, qUR, 0}};
    for (int v = 0; v < 6; ++v)
        for (int k = 0; k < 4; ++k)
            uv[4 * v + k] = tex[v][k];
    return 1;
}

int OutputNode::setVertexPositions(float llx, float lly, float lrx, float lry, float ulx, float uly, float urx,
                                   float ury)
{
    const float corners[8] = {llx, lly, lrx, lry, ulx, uly, urx, ury};
    float positions[24];
    float uv[24];
    // Computes into local arrays first, so a rejected quad leaves the stored one alone. The single
    // lock below then spans both copies, so GetQuad cannot pair new positions with old
    // coordinates.
    if (!ComputeQuad(corners, positions, uv))
        return 0;
    std::lock_guard<std::mutex> g(quadMtx);
    std::memcpy(quad_vertex_positions, positions, sizeof(positions));
    std::memcpy(indexArray, uv, sizeof(uv));
    return 1;
}

int OutputNode::ApplyMappingSettings()
{
    if (!E)
        return 0;
    // The order has to match ComputeQuad's corner order. Values are whole percents and are not
    // clamped here: 25 gives 0.25 and 120 gives 1.2.
    static const char* const names[8] = {"MAPLLX", "MAPLLY", "MAPLRX", "MAPLRY",
                                         "MAPULX", "MAPULY", "MAPURX", "MAPURY"};
    static const int fallback[8] = {0, 0, 100, 0, 0, 100, 100, 100};
    float v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = static_cast<float>(E->SettingInt(names[i], fallback[i])) / 100.0f;
    return setVertexPositions(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
}

void OutputNode::GetQuad(float positions[24], float uv[24]) const
{
    std::lock_guard<std::mutex> g(quadMtx);
    std::memcpy(positions, quad_vertex_positions, sizeof(quad_vertex_positions));
    std::memcpy(uv, indexArray, sizeof(indexArray));
}

void OutputNode::loadNewVertexBuffer()
{
    if (!NM->OnMainThread()) {
        NM->RunOnMain([this] { loadNewVertexBuffer(); });
        return;
    }
    float positions[24];
    float uv[24];
    // Works from copies, so quadMtx is not held during the GL calls and a thread that sets corners
    // does not wait for them.
    GetQuad(positions, uv);
    glBindBuffer(GL_ARRAY_BUFFER, GOutQuadVertexBuffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, kQuadBytes, positions);
    glBindBuffer(GL_ARRAY_BUFFER, IndexBuffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, kQuadBytes, uv);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    GLTexture& out = texture[0];
    // Render draws only inside the quad, so the area that a moved quad no longer covers is blanked
    // here.
    glBindFramebuffer(GL_FRAMEBUFFER, out.framebufferId);
    glViewport(0, 0, out.width, out.height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}
