// Node base (inputs, textures, time, uniforms, drawing helpers) and the node types that draw
// one shader pass: generator, effect, audio effect, mixer, audio, XY, render, preview and
// the stand-ins of the media nodes.
#include "graph/Nodes.h"

#include "core/EventSystem.h"
#include "graph/IdleTrace.h"
#include "graph/NodeMaster.h"
#include "hardware/PanelHardware.h"
#include "modulation/ModMatrix.h"
#include "platform/Threads.h"
#include "core/MenuState.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>


namespace {

// The position in this table is the texture unit: SetStandardUniforms points sampler u at unit u,
// so the order must match the one in which textures are bound.
const char* const kSamplerNames[5] = {"tex", "tex2", "tex3", "tex4", "tex5"};

// Lists a node after its inputs. `onPath` holds only the nodes between the start and here, so it
// stops cycles but not repeats: if A and B both take G and feed X, the result is G, A, G, B, X.
void CollectPostOrder(const Node* n, std::set<const Node*>& onPath, std::vector<std::string>& out)
{
    onPath.insert(n);
    for (int i = 0; i < n->inputNodeCount; ++i) {
        const Node* in = n->inputNodes[i];
        if (in && i != n->recursiveInput && !onPath.count(in))
            CollectPostOrder(in, onPath, out);
    }
    onPath.erase(n);
    out.push_back(n->nodeName);
}

// The audio nodes' data texture (texture 1, one row) gets the latest audio row, taken
// under the audio lock.
void UploadAudioRow(PanelHardware* hw, std::vector<GLTexture>& texture)
{
    if (!hw || texture.size() < 2)
        return;
    PiLockGuard audio(1);
    // A row shorter than the texture would make the upload read past its end, so it is skipped and
    // the texture keeps what it had.
    if (hw->screen_dataA.size() >= static_cast<size_t>(texture[1].width))
        texture[1].SetPixels(hw->screen_dataA.data());
}

}  // namespace

// =========================================================================== Node

Node::Node(const std::string& name, NodeMaster* master) : Parameters(master->MATRIX), NM(master)
{
    E = master->E;
    nodeName = name;
    // These point at cells of the shared modulation matrix; GenerateLocalTime reads them afresh
    // through CellLoad at each pass.
    iTime = MATRIX->GetIntPointer("TIME");
    fTime = MATRIX->GetModPointer("TIME");
    iTimeAbs = MATRIX->GetIntPointer("TIME ABS");
    fTimeAbs = MATRIX->GetModPointer("TIME ABS");
    joystick_x = MATRIX->GetModPointer("X JSTICK");
    joystick_y = MATRIX->GetModPointer("Y JSTICK");
    // Only names present in this map are looked up after a link, so a node type must add its own
    // uniforms before its shader loads. The value -1 means no location, and GL ignores uniform
    // calls on it.
    for (const char* u : {"offset", "scale", "tres", "fparams", "ftime", "itime"})
        uniformLoc_map[u] = -1;
    fileTypeRegister["VERT"] = [this](const std::string& path) { return LoadNewVertShader(path); };
    fileTypeRegister["FRAG"] = [this](const std::string& path) { return LoadNewFragShader(path); };
    local_fTime = CellLoad(fTime);
    local_iTime = CellLoad(iTime);
    if (E) {
        // These callbacks keep a bare `this`, so they are valid only while the node exists at this
        // address.
        E->AddFunc1Arg("TSSET_" + nodeName, [this](const std::string& v) { SetTSVal(v); }, 0);
        E->AddFunc1Arg("TSMODE_" + nodeName, [this](const std::string& v) { SetTSMode(v); }, 0);
    }
}

Node::~Node() = default;

// A node without textures of its own, such as RenderNode, hands out the shared black one, so
// callers always get a texture to refer to.
GLTexture& Node::GetOutputTexture()
{
    if (texture.empty())
        return NM->blackTexture;
    return texture[0];
}

Node* Node::GetEffectiveInput(int i)
{
    return GetInput(i);
}

// Calling this again drops every connection made so far; a negative count gives no inputs.
void Node::InitInputs(int cnt)
{
    inputNodeCount = cnt > 0 ? cnt : 0;
    inputNodes.assign(inputNodeCount, nullptr);
}

// A null node is accepted and disconnects the slot; drawing then uses the black texture for it.
bool Node::SetInputNode(int val, Node* n)
{
    if (val < 0 || val >= inputNodeCount)
        return false;
    inputNodes[val] = n;
    return true;
}

std::vector<std::string> Node::GenNodeListVector() const
{
    std::vector<std::string> out;
    std::set<const Node*> onPath;
    CollectPostOrder(this, onPath, out);
    return out;
}

// Discards every existing texture, so extra ones must be added afterwards. Entry 0 becomes the
// output and later entries hold a node's own data.
void Node::CreateDefaultTextures(int cnt)
{
    texture.clear();
    textureCount = 0;
    CreateAdditionalTextures(cnt, NM->screenWidth, NM->screenHeight);
}

// Only the size is recorded here; EnsureTextures makes the storage later. Growing the vector may
// move its elements, so references to textures must not be kept across this call.
void Node::CreateAdditionalTextures(int cnt, int w, int h)
{
    for (int i = 0; i < cnt; ++i) {
        texture.emplace_back();
        texture.back().Reserve(w, h);
    }
    textureCount = static_cast<int>(texture.size());
}

void Node::EnsureTextures()
{
    for (GLTexture& t : texture)
        t.EnsureStorage();
}

bool Node::HasTextureStorage() const
{
    for (const GLTexture& t : texture)
        if (!t.Reserved() && t.id != kNoGLObject)
            return true;
    return false;
}

size_t Node::TextureBytes() const
{
    size_t bytes = 0;
    for (const GLTexture& t : texture)
        bytes += t.StorageBytes();
    return bytes;
}

// Resizes the output under the same texture id, so whoever looks it up by id still finds it. A
// texture that is only reserved just gets the new size, without any GL call.
void Node::ResetOutputTexture(int w, int h)
{
    if (texture.empty() || w <= 0 || h <= 0)
        return;
    GLTexture& t = texture[0];
    if (t.Reserved()) {
        t.Reserve(w, h);
        return;
    }
    glBindTexture(GL_TEXTURE_2D, t.id);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The recorded size must match the storage, or later uploads would read past the image;
    // the framebuffer's depth buffer must match it too.
    t.width = w;
    t.height = h;
    t.GenerateFrameBuffer(w, h, t.withDepth);
    // Storage allocated with a null pointer has undefined contents, so the image is cleared before
    // another node can sample it.
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebufferId);
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Must run after every link attempt, failed ones included: a failure sets all locations to -1 and
// `programReady` to false, which sends the Render methods to their black branch.
void Node::updateUniformLocations()
{
    ++programLinks;
    programReady = ObjProg.Linked();
    for (auto& kv : uniformLoc_map)
        kv.second = programReady ? glGetUniformLocation(ObjProg.id, kv.first.c_str()) : -1;
    // The attribute's location belongs to the program, so it is looked up after every link.
    attribLoc_vertex = programReady ? glGetAttribLocation(ObjProg.id, "vertex") : -1;
}

// Splits scaled time into whole and fractional parts: 12 + 0.5 at scale 1.5 is 18.75, giving 18
// and 0.75. With a negative scale both parts are negative, so they still add up to the scaled
// time.
void Node::GenerateLocalTime()
{
    const float ts = timeScale.load();
    float t;
    if (decoupleTime.load() == 0)
        t = (static_cast<float>(CellLoad(iTime)) + CellLoad(fTime)) * ts;
    else
        t = (static_cast<float>(CellLoad(iTimeAbs)) + CellLoad(fTimeAbs)) * ts;
    // Converting a float outside the int range is undefined, so the limit stays below the largest
    // int, 2147483647. NaN and infinity also become 0.
    if (!std::isfinite(t) || std::fabs(t) > 2.0e9f)
        t = 0.0f;
    local_iTime = static_cast<int>(t);
    local_fTime = std::fmod(t, 1.0f);

    // Advances by one step per pass. On the decoupled clock the step is ts * 0.005, so a scale of
    // 2 adds 0.01 each time, independent of GLBTimeMod.
    if (decoupleTime.load() == 0)
        accumulator = accumulator + ts * GLBTimeMod;
    else
        accumulator = static_cast<float>(static_cast<double>(accumulator) + static_cast<double>(ts) * 0.5 * 0.01);
    // fmod of an infinite value is NaN, so the finite test has to come after it. Without the reset
    // one bad step would stay in the accumulator for good.
    accumulator = std::fmod(accumulator, 1.0f);
    if (!std::isfinite(accumulator))
        accumulator = 0.0f;
}

// Text that does not begin with a number leaves the scale as it was.
void Node::SetTSVal(const std::string& val)
{
    float v;
    if (ParseLeadingFloat(val, v))
        timeScale = v;
}

// Zero follows the normal clock and any other number the absolute one, since GenerateLocalTime
// only tests for 0.
void Node::SetTSMode(const std::string& val)
{
    int v;
    if (ParseLeadingInt(val, v))
        decoupleTime = v;
}

void Node::LoadModulationSet()
{
    // The switch carries the state it was asked for: a second switch before the main loop
    // runs this one must not turn both into the same branch (two "off" jobs would store the
    // defaults as the override set).
    const bool on = globalOverride.load() != 0;
    NM->RunOnMain([this, on] {
        if (on) {
            // A node without an override set gets one made from its current modulation, so the
            // load below has something to find. This must precede the reset, which would otherwise
            // be what gets stored.
            if (!NM->OverrideSetExists(this))
                NM->ExtractOverrideSetFromCurrent(this);
            ResetModSources();
            NM->LoadNodeMod("overrides", "single_node", nodeName);
        } else {
            // Saves the edits made while the override was on before the node set's own modulation
            // replaces them.
            NM->ExtractOverrideSetFromCurrent(this);
            ResetModSources();
            NM->LoadNodeMod("default", NM->CurrentNodeSet(), nodeName);
        }
    });
}

// The node's flag goes up once, so the shared counter counts nodes with changed overrides and not
// single edits.
void Node::checkOverrideModChanged()
{
    if (globalOverride.load() == 1 && overrideChanged.load() == 0) {
        overrideChanged = 1;
        if (NM->G)
            ++NM->G->overrideChanged;
    }
}

void Node::RenderInputs()
{
    // Every node's pass begins here: its start-up files and what it draws into are made at
    // its first frame.
    LoadDeferredFiles();
    EnsureTextures();
    // Marks this node as being drawn. If the inputs lead back here, the test below skips it, which
    // ends the recursion; the node that asked then samples the image from the previous pass.
    inRender = true;
    for (int i = 0; i < inputNodeCount; ++i) {
        Node* in = inputNodes[i];
        // Inputs are drawn before the caller binds its own framebuffer and program, because their
        // passes change both.
        if (i != recursiveInput && in && !in->IsRendered() && !in->inRender)
            in->Render();
    }
    inRender = false;
}

GLuint Node::InputTextureId(int i)
{
    Node* in = GetInput(i);
    if (!in)
        return NM->blackTexture.id;
    // An input not drawn yet this frame (a recursive one) still hands a made texture.
    in->EnsureTextures();
    GLTexture& t = in->GetOutputTexture();
    // The output may belong to another node, as with a bypassed effect, and that one may still
    // have no GL object; black stands in for it.
    return t.id != kNoGLObject ? t.id : NM->blackTexture.id;
}

// A name missing from the map gives -1, which GL silently ignores, so callers can set uniforms
// without asking whether the shader has them.
GLint Node::Loc(const char* name) const
{
    auto it = uniformLoc_map.find(name);
    return it == uniformLoc_map.end() ? -1 : it->second;
}

// Leaves the program current, which the uniform calls that follow depend on, and the framebuffer
// bound for BeforeDraw and DrawQuad.
void Node::BeginPass(GLuint fbo, int w, int h)
{
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    glUseProgram(ObjProg.id);
}

void Node::SetStandardUniforms(float w4)
{
    glUniform2f(Loc("offset"), -1.0f, -1.0f);
    glUniform2f(Loc("scale"), 2.0f, 2.0f);
    glUniform2f(Loc("tres"), static_cast<float>(NM->screenWidth), static_cast<float>(NM->screenHeight));
    float p[3] = {0, 0, 0};
    // Parameters the node does not have are sent as 0: with two of them, fparams is (a, b, 0, w4).
    for (int i = 0; i < 3 && i < static_cast<int>(local_fParams.size()); ++i)
        p[i] = local_fParams[i];
    glUniform4f(Loc("fparams"), p[0], p[1], p[2], w4);
    glUniform1f(Loc("ftime"), local_fTime);
    glUniform1i(Loc("itime"), local_iTime);
    for (int u = 0; u < 5; ++u)
        glUniform1i(Loc(kSamplerNames[u]), u);
}

// Draws nothing if the program has no "vertex" attribute, whose location is then -1. The stride of
// 16 bytes is four floats per corner. The array buffer stays bound, and the Render methods unbind
// it.
void Node::DrawQuad()
{
    if (NM->quadBuffer == 0 || attribLoc_vertex < 0)
        return;
    glBindBuffer(GL_ARRAY_BUFFER, NM->quadBuffer);
    glVertexAttribPointer(static_cast<GLuint>(attribLoc_vertex), 4, GL_FLOAT, GL_FALSE, 16, nullptr);
    glEnableVertexAttribArray(static_cast<GLuint>(attribLoc_vertex));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// Leaves this node's framebuffer bound and the viewport at its size, so a caller that draws next
// must set its own.
void Node::ClearOutput()
{
    if (texture.empty())
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, texture[0].framebufferId);
    glViewport(0, 0, texture[0].width, texture[0].height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

void Node::Warn(const std::vector<std::string>& lines) const
{
    NM->Warn(lines);
}

// =========================================================================== ShaderNode

namespace {

ShaderNode::Recipe BuiltInRecipe(const std::string& typeTag, int inputs, int fileSets, int fixedFiles)
{
    ShaderNode::Recipe r;
    r.typeTag = typeTag;
    r.inputs = inputs;
    // Stops at five, the length of the name table; further inputs get no sampler.
    for (int i = 0; i < inputs && i < 5; ++i)
        r.uniforms.push_back(kSamplerNames[i]);
    r.fileSets = fileSets;
    r.fixedFiles = fixedFiles;
    return r;
}

}  // namespace

ShaderNode::ShaderNode(const std::string& name, NodeMaster* master, const std::string& typeTag, int inputs,
                       int fileSets, int fixedFiles)
    : ShaderNode(name, master, BuiltInRecipe(typeTag, inputs, fileSets, fixedFiles))
{
}

ShaderNode::ShaderNode(const std::string& name, NodeMaster* master, const Recipe& recipe) : Node(name, master)
{
    nodeTypeName = recipe.typeTag;
    InitInputs(recipe.inputs);
    recursiveInput = recipe.recursiveInput;
    // Done before any file is loaded, so the first link already finds these names in the map.
    for (const std::string& u : recipe.uniforms)
        uniformLoc_map[u] = -1;
    CreateDefaultTextures(1);
    InitFParams(recipe.floatParams, nodeName);
    // Only the first three parameters get the names "0" to "2"; these are also the three that
    // SetStandardUniforms sends.
    for (int k = 0; k < 3 && k < recipe.floatParams; ++k)
        RegisterFParamNameMapping(std::to_string(k), k);
    InitFileLists(recipe.fileSets, recipe.fixedFiles);
}

// Gives 0 for a node without integer parameters; the lock keeps the list from changing between the
// test and the read.
int ShaderNode::IParam0() const
{
    std::lock_guard<std::recursive_mutex> g(paramsMtx);
    return local_iParams.empty() ? 0 : local_iParams[0];
}

void ShaderNode::Render()
{
    RenderInputs();
    // A node feeding several others is asked to render by each of them, and this makes it draw
    // once until the flag is cleared.
    if (renderFlag)
        return;
    GenerateLocalTime();
    GenerateLocalParams();
    // In the other preview audio modes the data textures keep their last upload.
    if (NM->previewAudioMode.load() == 0)
        UploadData();

    GLTexture& target = TargetTexture();
    if (!programReady) {
        // Nothing loaded that can draw: show black rather than stale or undefined pixels.
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebufferId);
        glViewport(0, 0, target.width, target.height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        renderFlag = 1;
        // AfterDraw also runs on this path, where BeforeDraw has not, so an override must not rely
        // on the two being paired.
        AfterDraw();
        return;
    }
    BeginPass(target.framebufferId, target.width, target.height);
    // Called with the target already bound, so an override can clear it, as EfxNode does.
    BeforeDraw();
    SetStandardUniforms(FourthParam());
    // Comes after the standard uniforms, so a node type can replace one of their values.
    SetExtraUniforms();
    BindTextures();
    DrawQuad();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    renderFlag = 1;
    AfterDraw();
}

// Ends with unit 0 active, because Render then unbinds the texture of whichever unit is active.
void ShaderNode::BindPair(GLuint unit0, GLuint unit1)
{
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, unit0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, unit1);
    glActiveTexture(GL_TEXTURE0);
}

void ShaderNode::BindTextures()
{
    // Input i goes to unit i, the unit its sampler reads. An empty slot binds black, so the shader
    // never samples a texture left there by another node.
    for (int i = 0; i < inputNodeCount && i < 5; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, InputTextureId(i));
    }
    glActiveTexture(GL_TEXTURE0);
}

std::string ShaderNode::StepPath(int set, Step step)
{
    FileList* fl = FileSet(set);
    if (!fl)
        return std::string();
    switch (step) {
    case Step::Previous: return fl->GetPrevFile(nodeName);
    case Step::Next: return fl->GetNextFile(nodeName);
    case Step::Random: return fl->GetRandomFile(nodeName);
    case Step::Last: return fl->GetLastFile(nodeName);
    }
    return std::string();
}

void ShaderNode::StepFile(Step step)
{
    NM->RunOnMain([this, step] {
        // The set is chosen when the job runs, not when the key is pressed. A set of another file
        // type is left alone, since the path is loaded as a fragment shader.
        const int set = ShaderSet();
        FileList* fl = FileSet(set);
        if (!fl || GetFileListFileType(set) != "FRAG")
            return;
        LoadNewFragShaderi(set, StepPath(set, step));
    });
}

void ShaderNode::Previous() { StepFile(Step::Previous); }
void ShaderNode::Next() { StepFile(Step::Next); }
void ShaderNode::Random() { StepFile(Step::Random); }
void ShaderNode::Last() { StepFile(Step::Last); }

// Registers two events for one switch: the state event sets 1 for exactly "1" and 0 for any other
// text, and the toggle event flips its bit. Both atomics are captured by reference and must
// outlive the registration. E must not be null.
void ShaderNode::RegisterSwitch(const std::string& what, const std::string& stateDesc,
                                const std::string& toggleDesc, std::atomic<int>& state, std::atomic<int>& toggle)
{
    addEventFunc(nodeName, "STATES", what, nodeName + "_" + what, stateDesc);
    E->AddFunc1Arg(nodeName + "_" + what, [&state](const std::string& v) { state = v == "1" ? 1 : 0; }, 0);
    addEventFunc(nodeName, "ACTIONS", what + "Toggle", nodeName + "_" + what + "Toggle", toggleDesc);
    E->AddFunc(nodeName + "_" + what + "Toggle", [&toggle] { toggle ^= 1; }, 0);
}

// Uses E without a test, so callers check it first, as the RegisterEvents methods here do.
void Node::RegisterAction(const char* suffix, const char* shortName, const char* desc, std::function<void()> fn)
{
    const std::string longName = nodeName + suffix;
    addEventFunc(nodeName, "ACTIONS", shortName, longName, desc);
    E->AddFunc(longName, std::move(fn), 0);
}

void ShaderNode::RegisterFileSteps()
{
    static const ActionRow<ShaderNode> rows[] = {
        {"_Previous", "Prev", "Previous FRAG Shader", &ShaderNode::Previous},
        {"_Next", "Next", "Next FRAG Shader", &ShaderNode::Next},
        {"_Random", "Rand", "Random FRAG Shader", &ShaderNode::Random},
        {"_Last", "Last", "Last FRAG Shader", &ShaderNode::Last},
    };
    RegisterActions(this, rows);
}

void ShaderNode::RegisterEvents()
{
    if (E)
        RegisterFileSteps();
}

// =========================================================================== GenNode

GenNode::GenNode(const std::string& name, NodeMaster* master) : ShaderNode(name, master, "GEN", 0) {}

// =========================================================================== EfxNode

EfxNode::EfxNode(const std::string& name, NodeMaster* master) : ShaderNode(name, master, "EFX", 1)
{
    int idx = AddIParams("Initial Bypass State", nodeName);
    AddIParamsEnumSetting(idx, "Off");
    AddIParamsEnumSetting(idx, "On");
}

// HasIndicator computes the same position from the same two fields, so the panel's letter agrees
// with the picture.
bool EfxNode::Bypassed() const
{
    return SwitchPosition(bypassState, bypassToggle) != 0;
}

// A bypassed effect passes on its input's output, and a chain of bypassed effects resolves to the
// first one that is not. ShaderNode::Render does not test the bypass, so the effect keeps drawing
// meanwhile.
GLTexture& EfxNode::GetOutputTexture()
{
    if (Bypassed()) {
        Node* in = GetInput(0);
        return in ? in->GetOutputTexture() : NM->blackTexture;
    }
    return texture[0];
}

void EfxNode::RegisterEvents()
{
    if (!E)
        return;
    RegisterFileSteps();
    RegisterSwitch("Bypass", "Bypass State", "Bypass Toggle", bypassState, bypassToggle);
    addEventFunc(nodeName, "ACTIONS", "ClearBuffer", nodeName + "_ClearBuffer", "Clear Buffer");
    E->AddFunc(nodeName + "_ClearBuffer", [this] { ClearBuffer(); }, 0);
}

void EfxNode::NodeSetChangeInit()
{
    // Both fields go back to 0, because the position depends on the toggle as well as the state.
    bypassState = 0;
    bypassToggle = 0;
}

int EfxNode::HasIndicator()
{
    return SwitchPosition(bypassState, bypassToggle);
}

char EfxNode::Indicator()
{
    return HasIndicator() ? 'D' : 0;
}

// Only raises a flag, since GL calls need the thread that renders; BeforeDraw does the clearing at
// the next pass that has a working program.
void EfxNode::ClearBuffer()
{
    clearBuffer = 1;
}

void EfxNode::BeforeDraw()
{
    // Reading and lowering the flag in one step means a request that arrives during the clear is
    // kept for the next pass.
    if (clearBuffer.exchange(0)) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
}

// =========================================================================== AudioEfxNode

AudioEfxNode::AudioEfxNode(const std::string& name, NodeMaster* master) : ShaderNode(name, master, "AFX", 1)
{
    // The single input uses "tex", so the audio row in texture 1 is read through "tex2". It is one
    // pixel high and as wide as the screen.
    uniformLoc_map["tex2"] = -1;
    CreateAdditionalTextures(1, NM->screenWidth, 1);
}

void AudioEfxNode::UploadData()
{
    UploadAudioRow(NM->HW, texture);
}

void AudioEfxNode::BindTextures()
{
    BindPair(InputTextureId(0), texture[1].id);
}

// =========================================================================== MixNode

MixNode::MixNode(const std::string& name, NodeMaster* master) : ShaderNode(name, master, "MIX", 2)
{
    int idx = AddIParams("Initial Input Order", nodeName);
    AddIParamsEnumSetting(idx, "1:2");
    AddIParamsEnumSetting(idx, "2:1");
}

bool MixNode::Swapped() const
{
    return SwitchPosition(inputOrderState, inputOrderToggle) != 0;
}

void MixNode::RegisterEvents()
{
    if (!E)
        return;
    RegisterFileSteps();
    RegisterSwitch("Swap", "Swap Input State", "Swap Input Toggle", inputOrderState, inputOrderToggle);
}

void MixNode::NodeSetChangeInit()
{
    inputOrderState = 0;
    inputOrderToggle = 0;
}

int MixNode::HasIndicator()
{
    return SwitchPosition(inputOrderState, inputOrderToggle);
}

char MixNode::Indicator()
{
    return HasIndicator() ? 'S' : 0;
}

// Tells callers which node really feeds a slot: when swapped, 0 gives input 1 and 1 gives input 0.
// Other indexes pass through unchanged.
Node* MixNode::GetEffectiveInput(int i)
{
    if (i < 0 || i > 1)
        return GetInput(i);
    return GetInput(Swapped() ? 1 - i : i);
}

void MixNode::BindTextures()
{
    // Read once for both units; if the switch flipped between two reads, the same input could be
    // bound twice.
    const bool swapped = Swapped();
    BindPair(InputTextureId(swapped ? 1 : 0), InputTextureId(swapped ? 0 : 1));
}

// =========================================================================== AudioNode

AudioNode::AudioNode(const std::string& name, NodeMaster* master) : ShaderNode(name, master, "AUD", 0)
{
    // With no inputs the recipe adds no sampler names, so "tex" is added here for the node's own
    // audio row.
    uniformLoc_map["tex"] = -1;
    CreateAdditionalTextures(1, NM->screenWidth, 1);
}

void AudioNode::UploadData()
{
    UploadAudioRow(NM->HW, texture);
}

// The base version walks the inputs and would bind nothing here.
void AudioNode::BindTextures()
{
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture[1].id);
}

// =========================================================================== XYNode

namespace {

// Draws one sample of the idle figure into a 256 x 256 dot image (red = level), keeping the
// brighter of the two where it meets a dot already there.
void StampGlow(std::vector<uint32_t>& dots, float x, float y, float weight)
{
    // Single dots of one still figure light a few hundredths of the picture; as a stroke with
    // a glow around it the figure reads on a monitor at once. Stroke and glow narrow and dim
    // with the weight, so the sound's own dots take over.
    constexpr float kCore = 2.5f, kGlow = 7.0f;
    // At weight 1 the stroke has a radius of 2.5 dots and the glow ends at 7; at weight 0.5 these
    // are 1.25 and 3.5.
    const float reach = kGlow * weight;
    const float core = kCore * weight;
    // The box is cut to the image so no index leaves it. A sample far outside gives an empty
    // range: x = 300 with reach 7 starts at 293 and ends at 255.
    const int x0 = std::max(0, static_cast<int>(std::floor(x - reach)));
    const int x1 = std::min(255, static_cast<int>(std::ceil(x + reach)));
    const int y0 = std::max(0, static_cast<int>(std::floor(y - reach)));
    const int y1 = std::min(255, static_cast<int>(std::ceil(y + reach)));
    for (int r = y0; r <= y1; ++r)
        for (int l = x0; l <= x1; ++l) {
            const float dx = static_cast<float>(l) - x, dy = static_cast<float>(r) - y;
            if (dx * dx + dy * dy > reach * reach)
                continue;
            const float d = std::sqrt(dx * dx + dy * dy);
            // Full inside the core, then a drop to 0.55 that fades to 0 at the reach. At weight 1
            // and d = 4.75 the level is 0.275, stored as 70. The lower bound on the divisor avoids
            // dividing by nearly zero at tiny weights.
            const float level = d <= core ? 1.0f : 0.55f * (1.0f - (d - core) / std::max(reach - core, 0.001f));
            const uint32_t v = static_cast<uint32_t>(std::lround(255.0f * weight * level));
            uint32_t& dot = dots[static_cast<size_t>(r) * 256 + static_cast<size_t>(l)];
            // Compares only the low byte, the red level. A brighter stamp replaces the whole dot,
            // with full alpha and the other colours at 0.
            if (v > (dot & 0xFFu))
                dot = 0xFF000000u | v;
        }
}

}  // namespace

XYNode::XYNode(const std::string& name, NodeMaster* master) : ShaderNode(name, master, "XY", 0)
{
    uniformLoc_map["tex"] = -1;
    // Must stay 256 by 256, the size of the dot image that UploadData copies and StampGlow
    // indexes.
    CreateAdditionalTextures(1, 256, 256);
}

void XYNode::UploadData()
{
    PanelHardware* hw = NM->HW;
    if (!hw || texture.size() < 2)
        return;
    {
        // The lock covers only the two copies; drawing the figure and uploading work on the node's
        // own buffers, so the audio side is not held up.
        PiLockGuard audio(1);
        hw->sndFrameCnt = 0;
        if (hw->screen_dataMemory.size() < 256u * 256u)
            return;
        dots.assign(hw->screen_dataMemory.begin(), hw->screen_dataMemory.begin() + 256 * 256);
        samples.assign(std::begin(hw->vXYArray), std::end(hw->vXYArray));
    }
    // A quiet input draws the idle figure over the capture's dots, placed as the capture
    // places them: left channel across, right channel down the rows.
    const int count = static_cast<int>(samples.size() / 4);
    const float weight = IdleTrace::Weight(samples.data(), count);
    if (weight > 0.0f) {
        // The XY shaders fold the quadrants about the middle, so the figure may fill the plane.
        IdleTrace::Add(samples.data(), count, static_cast<float>(local_iTime) + local_fTime, weight, 1.6f);
        // Samples closer than a dot to the last one stamped add nothing to the stroke.
        float lastX = -100.0f, lastY = -100.0f;
        // Each sample takes four floats, of which the first two are the position; 0.5 lands at
        // 127.5. Distance is measured from the last stamped sample, not the last one seen, so slow
        // movement adds up until it earns a stamp.
        for (int i = 0; i < count; ++i) {
            const float x = samples[4 * i] * 255.0f, y = samples[4 * i + 1] * 255.0f;
            if ((x - lastX) * (x - lastX) + (y - lastY) * (y - lastY) < 1.0f)
                continue;
            StampGlow(dots, x, y, weight);
            lastX = x;
            lastY = y;
        }
    }
    texture[1].SetPixels(dots.data());
}

void XYNode::BindTextures()
{
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture[1].id);
}

void XYNode::BeforeDraw()
{
    // Blending is global GL state; AfterDraw turns it off again so that the passes of other nodes
    // are not blended.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void XYNode::AfterDraw()
{
    glDisable(GL_BLEND);
}

// =========================================================================== RenderNode

RenderNode::RenderNode(const std::string& name, NodeMaster* master) : Node(name, master)
{
    nodeTypeName = "RENDER";
    InitInputs(1);
    uniformLoc_map["tex"] = -1;
    // This node owns no texture: it draws straight to the screen, so asking for its output gives
    // black.
    textureCount = 0;
    InitFParams(0, nodeName);
    InitFileLists(0, 2);
    specialNode = 1;
}

void RenderNode::Render()
{
    RenderInputs();
    if (renderFlag)
        return;
    if (!programReady) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, NM->screenWidth, NM->screenHeight);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        renderFlag = 1;
        return;
    }
    // Framebuffer 0 is the window itself, so this pass puts the finished picture on the screen.
    BeginPass(0, NM->screenWidth, NM->screenHeight);
    glUniform2f(Loc("offset"), -1.0f, -1.0f);
    glUniform2f(Loc("scale"), 2.0f, 2.0f);
    // A fixed size here, unlike SetStandardUniforms, which sends the screen's size.
    glUniform2f(Loc("tres"), 320.0f, 240.0f);
    glUniform1i(Loc("tex"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, InputTextureId(0));
    DrawQuad();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    renderFlag = 1;
}

// =========================================================================== PreviewNode

PreviewNode::PreviewNode(const std::string& name, NodeMaster* master) : Node(name, master)
{
    nodeTypeName = "PREVIEW";
    InitInputs(5);
    for (const char* u : kSamplerNames)
        uniformLoc_map[u] = -1;
    uniformLoc_map["iparams"] = -1;
    CreateDefaultTextures(1);
    InitFParams(0, nodeName);
    InitFileLists(0, 2);
    specialNode = 1;
}

std::vector<PreviewNode::Rect> PreviewNode::Layout(const std::string& page, int mode, const Node* fileNode,
                                                   int& layout) const
{
    std::vector<Rect> rects;
    // Stays -1 when OUT is not connected, and addOut then adds no rectangle.
    int o = -1;  // OUT's slot
    for (int p = 0; p < inputNodeCount; ++p)
        if (inputNodes[p] && inputNodes[p] == NM->outNode)
            o = p;
    auto addOut = [&](int x, int y, int w, int h) {
        if (o >= 0)
            rects.push_back({x, y, w, h, o});
    };
    // The page is tested before the mode, so a page whose name starts with FILE or NODESET uses
    // its own layout whatever the preview mode is.
    if (page.compare(0, 4, "FILE") == 0) {
        layout = 4;
        if (fileNode)
            for (int p = 0; p < inputNodeCount; ++p)
                if (inputNodes[p] == fileNode)
                    rects.push_back({0, 134, 102, 68, p});
        addOut(0, 55, 102, 68);
    } else if (page.compare(0, 7, "NODESET") == 0) {
        layout = 5;
        addOut(0, 55, 102, 68);
    } else if (mode == 0) {
        layout = 0;
        addOut(0, 41, 242, 182);
    } else if (mode == 1) {
        layout = 1;
        addOut(109, 121, 130, 97);
    } else if (mode == 2 || mode == 3) {
        layout = mode;
        // Each slot has a fixed place, so an empty one leaves a gap: slots 0 to 3 have their lower
        // edges at 178, 130, 82 and 34, three pixels apart at a height of 45.
        for (int p = 0; p < inputNodeCount; ++p)
            if (inputNodes[p] && inputNodes[p]->nodeName != "OUT")
                rects.push_back({0, 178 - 48 * p, 58, 45, p});
    } else {
        // No rectangles, and Render leaves syncBufferType as it was.
        layout = -1;
    }
    return rects;
}

void PreviewNode::Render()
{
    RenderInputs();
    if (renderFlag)
        return;

    const std::string page = NM->E ? NM->E->CurrentPage() : std::string();
    const int mode = NM->G ? NM->G->previewMode.load() : 0;
    // Layout only compares this pointer with the inputs and never reads through it.
    const Node* fileNode = NM->G ? NM->G->file_node_ref.load() : nullptr;
    int layout = -1;
    const std::vector<Rect> rects = Layout(page, mode, fileNode, layout);

    GLTexture& out = texture[0];
    glBindFramebuffer(GL_FRAMEBUFFER, out.framebufferId);
    glViewport(0, 0, out.width, out.height);
    glClearColor(0, 0, 0, 1);
    // The clear happens even without a working program, so the preview turns black instead of
    // keeping an old picture.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    if (programReady) {
        glUseProgram(ObjProg.id);
        glUniform2f(Loc("offset"), -1.0f, -1.0f);
        glUniform2f(Loc("scale"), 2.0f, 2.0f);
        glUniform2f(Loc("tres"), static_cast<float>(NM->screenWidth), static_cast<float>(NM->screenHeight));
        for (int u = 0; u < 5; ++u)
            glUniform1i(Loc(kSamplerNames[u]), u);
        // All inputs are bound once before the rectangles are drawn; each rectangle then only
        // names its slot in iparams.
        for (int i = 0; i < 5 && i < inputNodeCount; ++i) {
            if (!inputNodes[i])
                continue;
            glActiveTexture(GL_TEXTURE0 + i);
            glBindTexture(GL_TEXTURE_2D, InputTextureId(i));
        }
        glActiveTexture(GL_TEXTURE0);
        for (const Rect& r : rects) {
            glUniform4i(Loc("iparams"), r.slot, 0, 0, 0);
            // The viewport alone places the picture: the quad, offset and scale are the same for
            // every rectangle.
            glViewport(r.x, r.y, r.w, r.h);
            DrawQuad();
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    if (layout >= 0)
        NM->syncBufferType = layout;
    if (NM->G)
        NM->G->renderedPreview = NM->G->previewMode.load();
    renderFlag = 1;
}
