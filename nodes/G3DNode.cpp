// The 3D object node: construction, the object loaders, the node functions and the preset
// hook. The render pass is in nodes/G3DRender.cpp.
#include "nodes/G3DNode.h"

#include "core/EventSystem.h"
#include "graph/NodeMaster.h"
#include "nodes/MeshUpload.h"
#include "nodes/ObjMesh.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <cstdio>
#include <vector>

namespace {

// Entry i names parameter i + kRotateX: "Scale X" is entry 3 and so belongs to parameter 5,
// kScaleX. The order must follow the FParam enum.
const char* const kFixedNames[] = {
    "Rotate X",     "Rotate Y",     "Rotate Z",     "Scale X",      "Scale Y",    "Scale Z",     "Position X",  "Position Y",
    "Position Z",   "AutoRotate X", "AutoRotate Y", "AutoRotate Z", "Pers Angle", "Draw Range",  "Draw Offset",
};
// 17 parameters less the first 2 leaves 15 names. The check catches a missing or extra name but
// not two that are swapped, so a new parameter needs its name at the matching place.
static_assert(sizeof kFixedNames / sizeof kFixedNames[0] == G3DNode::kFParamCount - G3DNode::kRotateX,
              "one fixed name per parameter from Rotate X on");

}  // namespace

G3DNode::G3DNode(const std::string& name, NodeMaster* master) : MediaNode(name, master)
{
    texture[0].withDepth = true;  // the object is drawn with depth
    {
        std::lock_guard<std::recursive_mutex> g(paramsMtx);
        // The object shaders name parameters 0 and 1 only; the rest keep their fixed names
        // whatever a shader's annotations say.
        fParamsNameMapping.erase("2");
        // The second bound keeps the loop inside the parameter arrays when fMaxParamsCount is
        // smaller than kFParamCount.
        for (int i = kRotateX; i < kFParamCount && i < fMaxParamsCount; ++i) {
            fParamsNames[i] = kFixedNames[i - kRotateX];
            fParamsLockedNames[i] = 1;
        }
        // Range 1 with offset 0 draws the whole mesh from its first face. Both the system default
        // and the current value are set, so a new node and one put back to its defaults agree.
        if (fMaxParamsCount == kFParamCount) {
            fParams_system_default[kDrawRange] = fParamsLocalConstants[kDrawRange] = 1.0f;
            fParams_system_default[kDrawOffset] = fParamsLocalConstants[kDrawOffset] = 0.0f;
        }
    }

    struct Setting {
        const char* label;
        std::vector<const char*> choices;
    };
    // The rows stand in the order of the IParam enum, because the rest of the class reads the
    // settings by those indices; a row inserted in the middle would shift every setting after it.
    const Setting settings[] = {
        {"Background Mode", {"Input1", "Color", "Input2"}},
        {"Perspective Mode", {"Ortho", "Pers"}},
        {"Surface Mode", {"Solid", "S+L", "Lines"}},
        {"Surface Type", {"Norm", "Cull On", "No Dpth"}},
        {"Line Width", {}},
        {"Blend Mode", {"Off", "On"}},
        {"Color", {"Black", "Red", "Green", "Blue", "Grey", "White"}},
        {"Load Resets AutoRot", {"Off", "On"}},
    };
    for (const Setting& s : settings) {
        const int idx = AddIParams(s.label, nodeName);
        for (const char* c : s.choices)
            AddIParamsEnumSetting(idx, c);
        // "Line Width" has an empty choice list above and gets the range 1 to 10 here instead of
        // named choices.
        if (idx == kLineWidth)
            AddIParamsEnumSettingRange(idx, 1, 10);
    }

    fileTypeRegister["OBJ"] = [this](const std::string& path) { return LoadNewObject(path); };
    // The background program is built at the node's first frame: start-up does not compile it
    // for a node set that never draws the 3D node.
}

G3DNode::~G3DNode()
{
    // GL calls need a current context, so without one the buffers are not deleted here.
    if (!GLContextIsCurrent())
        return;
    // Two separate sets of buffers can exist: those of an object still being copied, and those of
    // the object being drawn.
    upload.reset();
    MeshUpload::Delete(meshChunks);
}

void G3DNode::LoadBackgroundProgram()
{
    // The two fixed files of the installation; the lines on standard output are what a
    // technician looks for on the instrument's console.
    const std::string folder = PATHS().base + "/glsl/util/";
    bool read = true;
    // The shader loaders return an error text, so an empty string means success.
    if (!ObjFSPT.LoadFragmentShader(folder + "3dbackground.glsl").empty()) {
        std::printf("ERROR: COULD NOT LOAD 3DBK GLSL\n");
        read = false;
    }
    if (!ObjVSPT.LoadVertexShader(folder + "simplevertshader.glsl").empty()) {
        std::printf("ERROR: COULD NOT LOAD 3DSV GLSL\n");
        read = false;
    }
    std::fflush(stdout);
    // The link is attempted even after a failed read. The flag `read` limits the warning below to
    // the case where both files loaded but the program did not build; a failed read has already
    // printed its own line.
    const std::string err = ObjProgPT.Create(ObjVSPT, ObjFSPT);
    if (read && !ObjProgPT.Linked())
        LogWarning("the 3D background program does not build (%s); the 3D background is black", err.c_str());

    // Asking an unlinked program for locations is a GL error, so every location becomes -1
    // instead. GL silently ignores a uniform set at -1, but an attribute location of -1 has to be
    // tested before it is used.
    const bool linked = ObjProgPT.Linked();
    for (const char* u : {"offset", "scale", "tres", "fparams", "iparams", "tex"})
        uniformLoc_mapPT[u] = linked ? glGetUniformLocation(ObjProgPT.id, u) : -1;
    attribLocPT_vertex = linked ? glGetAttribLocation(ObjProgPT.id, "vertex") : -1;
}

GLint G3DNode::PTLoc(const char* name) const
{
    // Uses find rather than operator[], which would insert an entry and is not available in a
    // const method. An unknown name gives -1, the same answer as a uniform the program does not
    // use.
    auto it = uniformLoc_mapPT.find(name);
    return it == uniformLoc_mapPT.end() ? -1 : it->second;
}

// =========================================================================== objects

int G3DNode::LoadNewObject(const std::string& path)
{
    // Only starts the read. The result is picked up by FinishObjectLoad on a later frame, so the 1
    // returned says nothing about whether the file is good.
    objectLoader.Start(path);
    return 1;
}

int G3DNode::LoadNewObjecti(int listIndex, const std::string& path)
{
    (void)listIndex;  // a failure is reported against the OBJ set, the only one it reads
    return LoadNewObject(path);
}

int G3DNode::FinishObjectLoad()
{
    // Cleared before any return, so a frame that copies nothing reports 0 bytes rather than the
    // count of an earlier frame.
    uploadedLastFrame = 0;
    ObjLoader::Result loaded;
    if (objectLoader.Take(loaded)) {
        // A newer object replaces one still being copied.
        upload.reset();
        if (!loaded.mesh.Ok())
            return ObjectFailed(loaded.mesh, loaded.path);
        upload = std::make_unique<MeshUpload>(std::move(loaded), objectLoader);
    }
    // Nothing was taken and nothing is being copied, which is the usual case on a frame with no
    // load under way.
    if (!upload)
        return -1;
    const MeshUpload::State state = upload->Step(kUploadBytesPerFrame);
    uploadedLastFrame = upload->StepBytes();
    if (state == MeshUpload::State::Copying)
        return -1;
    // Copied out because the path belongs to the upload, which is reset before the path is last
    // used.
    const std::string path = upload->Path();
    if (state == MeshUpload::State::OutOfMemory) {
        upload.reset();
        // An empty mesh that carries only the failure text lets a failed upload go through the
        // same reporting as a failed parse.
        ObjMesh failed;
        failed.failure = {"3D Object error", "File broken"};
        return ObjectFailed(failed, path);
    }
    // The old buffers go only now that the new ones are whole, so each earlier frame still had a
    // complete object to draw. They must be deleted before Release writes the new buffers over
    // their names in meshChunks.
    MeshUpload::Delete(meshChunks);
    upload->Release(meshChunks, vertexDataSize, vertexDataSizeLines);
    upload.reset();
    // The attributes are looked up in whichever object program is linked at this moment, which is
    // why StepAll loads the shaders before the object.
    const bool linked = ObjProg.Linked();
    attribLoc_vertex = linked ? glGetAttribLocation(ObjProg.id, "vertex") : -1;
    attribLoc_textureCoord = linked ? glGetAttribLocation(ObjProg.id, "textureCoord") : -1;
    attribLoc_normal = linked ? glGetAttribLocation(ObjProg.id, "normal") : -1;
    // A successful load forgets an earlier failure; otherwise the next step would still try to
    // resume from the failed file.
    failedObject.clear();
    objectBeforeFailure.clear();
    return 1;
}

namespace {

// The position of the shown entry with full path `path`, -1 when none; under the list's lock.
int PositionOfPath(const FileList& fl, const std::string& path)
{
    // An empty path stands for "no entry", as objectBeforeFailure does when there was none before
    // the failure.
    if (path.empty())
        return -1;
    for (size_t i = 0; i < fl.fileList.size(); ++i)
        if (fl.GetFullPath(static_cast<int>(i)) == path)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

int G3DNode::ObjectFailed(const ObjMesh& mesh, const std::string& path)
{
    Warn(ObjMesh::Warning(mesh, path));
    // Without an OBJ set there is no selection to clear, so the failure is only warned of and
    // nothing is remembered.
    if (FileList* fl = FileSet(kObjSet)) {
        std::lock_guard<std::recursive_mutex> l(fl->mtx);
        // The entry the step came from: clearing the selection makes the failed file the
        // list's last entry, and the resume puts this one back there.
        auto sel = fl->refTable.find(nodeName);
        const int last = sel == fl->refTable.end() ? -1 : sel->second.last;
        // The index is checked against the present list before use. The full path is kept rather
        // than the index, so the entry can still be found if its position changes before the next
        // step.
        objectBeforeFailure = last >= 0 && last < static_cast<int>(fl->fileList.size()) ? fl->GetFullPath(last)
                                                                                       : std::string();
        fl->SetCurrentFile(nodeName, std::string());
        failedObject = path;
    }
    return 0;
}

int G3DNode::WaitForObject()
{
    objectLoader.Wait();
    int done;
    // Each pass copies at most kUploadBytesPerFrame (2 MiB), so a 5 MiB mesh takes at least three.
    // A result of -1 with no upload means there was nothing to load; testing `upload` ends the
    // loop in that case instead of spinning forever.
    while ((done = FinishObjectLoad()) < 0 && upload) {
    }
    return done;
}

bool G3DNode::ObjectLoadPending() const
{
    // Both halves count: once the parse has been taken, only `upload` shows that the load is still
    // going on.
    return upload != nullptr || objectLoader.Pending();
}

void G3DNode::ResumeAfterFailedObject()
{
    FileList* fl = FileSet(kObjSet);
    if (failedObject.empty() || !fl)
        return;
    std::lock_guard<std::recursive_mutex> l(fl->mtx);
    // If another file has been selected since the failure, that choice stands and only the
    // remembered paths are cleared.
    if (fl->GetCurrentIndex(nodeName) < 0) {
        // Current: the failed file; last: the entry before it (the failed file itself when
        // that is gone), so "Last" goes back rather than loading no file.
        const int failed = PositionOfPath(*fl, failedObject);
        // When the failed file is no longer in the list the selection stays empty.
        if (failed >= 0) {
            const int before = PositionOfPath(*fl, objectBeforeFailure);
            // Selecting a file makes the one selected before it the last entry, so two calls set
            // both. With entry 4 shown and entry 5 failed, selecting 4 and then 5 leaves 5 current
            // and 4 last.
            fl->SetCurrentFile(nodeName, before >= 0 ? before : failed);
            fl->SetCurrentFile(nodeName, failed);
        }
    }
    failedObject.clear();
    objectBeforeFailure.clear();
}

// =========================================================================== file steps

void G3DNode::StepObject(Step step)
{
    // The step is captured by value because the work may run after this function has returned.
    NM->RunOnMain([this, step] {
        if (GetFileListFileType(kObjSet) == "OBJ") {
            // Must come before StepPath, which picks the next file relative to the selection
            // restored here.
            ResumeAfterFailedObject();
            LoadNewObjecti(kObjSet, StepPath(kObjSet, step));
        }
    });
}

void G3DNode::StepFrag(Step step)
{
    NM->RunOnMain([this, step] {
        if (GetFileListFileType(kFragSet) == "FRAG")
            LoadNewFragShaderi(kFragSet, StepPath(kFragSet, step));
    });
}

void G3DNode::StepVert(Step step)
{
    NM->RunOnMain([this, step] {
        if (GetFileListFileType(kVertSet) == "VERT")
            LoadNewVertShaderi(kVertSet, StepPath(kVertSet, step));
    });
}

void G3DNode::StepAll(Step step)
{
    NM->RunOnMain([this, step] {
        // Both shaders first, linked once, then the object (whose load looks up the
        // attributes in the new program).
        if (GetFileListFileType(kVertSet) == "VERT" && GetFileListFileType(kFragSet) == "FRAG") {
            // The shaders step only when both sets hold their own file type; if either does not,
            // neither moves, while the object below still steps.
            const std::string vert = StepPath(kVertSet, step);
            const std::string frag = StepPath(kFragSet, step);
            LoadNewVertAndFragShaderi(kVertSet, kFragSet, vert, frag);
        }
        if (GetFileListFileType(kObjSet) == "OBJ") {
            ResumeAfterFailedObject();
            LoadNewObjecti(kObjSet, StepPath(kObjSet, step));
        }
    });
}

// The action table in RegisterEvents takes member functions without arguments, so each pairing of
// file set and step has its own small function.
void G3DNode::Previous() { StepAll(Step::Previous); }
void G3DNode::Next() { StepAll(Step::Next); }
void G3DNode::Random() { StepAll(Step::Random); }
void G3DNode::Last() { StepAll(Step::Last); }
void G3DNode::PreviousObject() { StepObject(Step::Previous); }
void G3DNode::NextObject() { StepObject(Step::Next); }
void G3DNode::RandomObject() { StepObject(Step::Random); }
void G3DNode::LastObject() { StepObject(Step::Last); }
void G3DNode::PreviousFrag() { StepFrag(Step::Previous); }
void G3DNode::NextFrag() { StepFrag(Step::Next); }
void G3DNode::RandomFrag() { StepFrag(Step::Random); }
void G3DNode::LastFrag() { StepFrag(Step::Last); }
void G3DNode::PreviousVert() { StepVert(Step::Previous); }
void G3DNode::NextVert() { StepVert(Step::Next); }
void G3DNode::RandomVert() { StepVert(Step::Random); }
void G3DNode::LastVert() { StepVert(Step::Last); }

// =========================================================================== settings

void G3DNode::NextSetting(int index)
{
    std::lock_guard<std::recursive_mutex> g(paramsMtx);
    if (index < 0 || index >= iMaxParamsCount)
        return;
    // With the three choices of "Surface Mode" the value runs 0, 1, 2, 0. A stored value outside
    // the list also goes to 0, as does a setting with no choices.
    const int choices = static_cast<int>(iParamsEnums[index].size());
    int v = iParamsLocalConstants[index] + 1;
    if (v < 0 || v >= choices)
        v = 0;
    iParamsLocalConstants[index] = v;
}

void G3DNode::NextPerspective() { NextSetting(kPerspectiveMode); }
void G3DNode::NextSMode() { NextSetting(kSurfaceMode); }
void G3DNode::NextSType() { NextSetting(kSurfaceType); }
void G3DNode::NextWidth() { NextSetting(kLineWidth); }

int G3DNode::EvaluatedInt(int index) const
{
    std::lock_guard<std::recursive_mutex> g(paramsMtx);
    // The size test covers an array that has not been filled yet; the 0 returned then reads as
    // "Off" for an on/off setting.
    return index >= 0 && index < static_cast<int>(local_iParams.size()) ? local_iParams[index] : 0;
}

void G3DNode::ResetAutoRotate()
{
    // The render pass writes the accumulators on the main thread.
    NM->RunOnMain([this] { arotx_accum = aroty_accum = arotz_accum = 0.0f; });
}

void G3DNode::PostPresetLoad()
{
    // The setting as evaluated at the last drawn frame: the one in force before this preset.
    if (EvaluatedInt(kLoadResetsAutoRot) != 0)
        ResetAutoRotate();
}

void G3DNode::RegisterEvents()
{
    if (!E)
        return;
    // The table is static and holds member pointers, so all 3D nodes share it and each passes its
    // own `this` when registering. The first string differs in every row, while short labels such
    // as "Prev" repeat from set to set.
    static const ActionRow<G3DNode> rows[] = {
        {"_Previous", "Prev", "Previous All Files", &G3DNode::Previous},
        {"_Next", "Next", "Next All Files", &G3DNode::Next},
        {"_Random", "Rand", "Random All Files", &G3DNode::Random},
        {"_Last", "Last", "Last All Files", &G3DNode::Last},
        {"_ShapePrevious", "Prev", "Previous Object", &G3DNode::PreviousObject},
        {"_ShapeNext", "Next", "Next Object", &G3DNode::NextObject},
        {"_ShapeRandom", "Rand", "Random Object", &G3DNode::RandomObject},
        {"_ShapeLast", "Last", "Last Object", &G3DNode::LastObject},
        {"_FragPrevious", "Prev", "Previous FRAG Shader", &G3DNode::PreviousFrag},
        {"_FragNext", "Next", "Next FRAG Shader", &G3DNode::NextFrag},
        {"_FragRandom", "Rand", "Random FRAG Shader", &G3DNode::RandomFrag},
        {"_FragLast", "Last", "Last FRAG Shader", &G3DNode::LastFrag},
        {"_VertPrevious", "Prev", "Previous VERT Shader", &G3DNode::PreviousVert},
        {"_VertNext", "Next", "Next VERT Shader", &G3DNode::NextVert},
        {"_VertRandom", "Rand", "Random VERT Shader", &G3DNode::RandomVert},
        {"_VertLast", "Last", "Last VERT Shader", &G3DNode::LastVert},
        {"_Next_Perspective", "NextPersp", "Next Perspective", &G3DNode::NextPerspective},
        {"_Next_SMode", "NextSMode", "Next Surface Mode", &G3DNode::NextSMode},
        {"_Next_SType", "NextSType", "Next Surface Type", &G3DNode::NextSType},
        {"_Next_Width", "NextWidth", "Next Width", &G3DNode::NextWidth},
        {"_Reset_AutoRot", "ResetAutoRot", "Reset AutoRotate", &G3DNode::ResetAutoRotate},
    };
    RegisterActions(this, rows);
}
