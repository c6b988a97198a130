// The 3D object node "3D": one mesh read from an OBJ file (nodes/ObjMesh.h), drawn with a
// vertex and a fragment shader of the user's choice over a background that is one of its two
// inputs or a flat colour.
//
// Files: set 0 fragment shaders ("FRAG"), set 1 vertex shaders ("VERT"), set 2 objects
// ("OBJ", loaded by LoadNewObject); no fixed file. The background pass has its own fixed
// program, read at construction from the installation's glsl/util/3dbackground.glsl and
// glsl/util/simplevertshader.glsl.
//
// The mesh lives in chunks of at most MeshUpload::kTrianglesPerChunk triangles, each in six
// GL buffers: filled triangles (positions x,y,z,1; texture coordinates u,v; normals
// nx,ny,nz,1; three corners per triangle) and edges as line pairs (the same three arrays, six
// ends per triangle). Triangles keep their file order across the chunks, so the draw window
// ("Draw Range", "Draw Offset") starts at any triangle: each chunk it covers is drawn from a
// byte offset.
//
// Each frame: a background pass (input 1 or 2 on "tex", or the colour in "fparams" with
// "iparams".x = 1), then the object with "MVP" = projection x view x model built from the
// float parameters, as filled triangles ("Solid"), triangles with edges drawn over them
// ("S+L": "fparams".z = 1.5 on the edges) or edges only ("Lines"). The object passes leave
// the GL state as they found it: depth test and culling off, blending off, and the
// attribute arrays they enabled disabled again (left on, a later quad pass could read past
// the end of a small mesh).
//
// The automatic rotation adds (speed - 0.5) x 0.1 to one accumulator per axis each drawn
// frame; the angle it adds is accumulator x pi, so the accumulators wrap modulo 2 (a
// single-precision sum that kept growing would lose the per-frame step after hours).
//
// Objects load in two halves: the file is read and parsed on a background thread
// (nodes/ObjLoader.h) while the node keeps drawing its previous object; then the frames copy
// the arrays into six new buffers at most kUploadBytesPerFrame at a time (nodes/MeshUpload.h),
// handing each array back to the loader's thread to free once copied, and the new buffers
// replace the old ones when whole. A failure is
// reported by the frame that finds it. Only the newest request counts.
//
// Threads: construction, Render, the loaders and the file steps run on the main thread (the
// named functions hand their work over through NodeMaster::RunOnMain); only the parse runs
// on the loader's thread. The setting steps only change int settings under the parameter
// lock and may run anywhere.
#pragma once

#include "graph/MediaNode.h"
#include "nodes/MeshUpload.h"
#include "nodes/ObjLoader.h"

#include <glm/mat4x4.hpp>

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

class G3DNode : public MediaNode {
public:
    // Float parameters with fixed names, by index (0 and 1 are named by the shaders).
    enum FParam {
        kRotateX = 2, kRotateY, kRotateZ, kScaleX, kScaleY, kScaleZ, kPositionX, kPositionY, kPositionZ,
        kAutoRotateX, kAutoRotateY, kAutoRotateZ, kPersAngle, kDrawRange, kDrawOffset, kFParamCount
    };
    // Int settings, by index.
    enum IParam {
        kBackgroundMode = 0, kPerspectiveMode, kSurfaceMode, kSurfaceType, kLineWidth, kBlendMode, kColor,
        kLoadResetsAutoRot, kIParamCount
    };
    // The file sets.
    enum { kFragSet = 0, kVertSet = 1, kObjSet = 2 };

    // The faces one draw covers: `first` face and `count` faces.
    struct Window {
        int first = 0;
        int count = 0;
    };

    // ---- the mesh (written by FinishObjectLoad only)
    int vertexDataSize = 0;       // floats of triangle positions: triangles x 12
    int vertexDataSizeLines = 0;  // floats of edge positions: triangles x 24
    std::vector<MeshUpload::Chunk> meshChunks;
    GLint attribLoc_textureCoord = -1;
    GLint attribLoc_normal = -1;

    // ---- automatic rotation, in half turns (the angle is accumulator x pi)
    float arotx_accum = 0;
    float aroty_accum = 0;
    float arotz_accum = 0;

    // ---- the background pass
    GLShader ObjFSPT;
    GLShader ObjVSPT;
    GLProgram ObjProgPT;
    // Set at the first frame, when the background program is built (once, linked or not).
    bool backgroundLoaded = false;
    std::map<std::string, GLint> uniformLoc_mapPT;
    GLint attribLocPT_vertex = -1;

    G3DNode(const std::string& name, NodeMaster* master);
    ~G3DNode() override;

    void Render() override;
    void RegisterEvents() override;
    void NodeSetChangeInit() override {}
    // After a preset's settings are applied: restarts the automatic rotation when "Load
    // Resets AutoRot" was on at the last drawn frame.
    void PostPresetLoad() override;

    // Starts reading an OBJ file; returns 1 at once (the outcome shows on a later frame).
    // When the parse is done, the frames upload the mesh buffers. A failure warns
    // ("3D Object missing" or "3D Object error" with its reason, then the file name), leaves
    // the mesh, its sizes and the attribute locations as they were, and clears the node's
    // selection in the OBJ set; the next Previous or Next steps on from the failed file's
    // place.
    int LoadNewObject(const std::string& path);
    // The same, for the stepping functions of file set `listIndex` (the OBJ set).
    int LoadNewObjecti(int listIndex, const std::string& path);
    // Main thread, once a frame, never waits: takes a finished parse and copies the next
    // piece of the upload. 1 when an object is now drawn, 0 when a load failed, -1 when
    // nothing finished.
    int FinishObjectLoad();
    // Waits for the requested parse, then uploads it whole (tools and tests).
    int WaitForObject();
    // A read or an upload not finished.
    bool ObjectLoadPending() const;
    bool LoadingFile() const override { return ObjectLoadPending(); }
    // The most an upload copies in one frame: a 499,000-triangle object (180 MB) shows after
    // some 90 frames, and no frame copies more than a small object's worth.
    static constexpr std::size_t kUploadBytesPerFrame = 2u << 20;
    static_assert(MeshUpload::kTrianglesPerChunk * 24 * sizeof(float) <= kUploadBytesPerFrame,
                  "the largest chunk array (edge positions) fits in one frame's copy");
    // The bytes the last FinishObjectLoad copied into GL buffers.
    std::size_t UploadedLastFrame() const { return uploadedLastFrame; }

    ObjLoader objectLoader;

    // ---- node functions (any thread)
    void Previous();
    void Next();
    void Random();
    void Last();
    void PreviousObject();
    void NextObject();
    void RandomObject();
    void LastObject();
    void PreviousFrag();
    void NextFrag();
    void RandomFrag();
    void LastFrag();
    void PreviousVert();
    void NextVert();
    void RandomVert();
    void LastVert();
    void NextPerspective();
    void NextSMode();
    void NextSType();
    void NextWidth();
    void ResetAutoRotate();

    // The faces drawn of a mesh of `faces` faces: "Draw Range" picks how many, "Draw Offset"
    // slides them from the first faces (0) to the last ones (1). Both are taken as 0..1 (a
    // value that is not a number counts as 1 and 0), so the window never leaves the mesh.
    static Window DrawWindow(int faces, float range, float offset);
    // "MVP" from the evaluated float parameters `p` (kFParamCount values), the three
    // accumulators and "Perspective Mode".
    static glm::mat4 ModelViewProjection(const float* p, const std::array<float, 3>& accum, int perspectiveMode);
    // One frame of automatic rotation: the accumulator after a frame at `speed` (0.5 still),
    // wrapped into (-2, 2).
    static float AdvanceRotation(float accum, float speed);
    // The background colour of "Color" value `color` (black for a value outside the list).
    static std::array<float, 3> BackgroundColour(int color);

private:
    // File steps; each runs on the main thread.
    void StepAll(Step step);
    void StepObject(Step step);
    void StepFrag(Step step);
    void StepVert(Step step);
    // Adds one to the set value of int setting `index`, wrapping past its last choice.
    void NextSetting(int index);
    int EvaluatedInt(int index) const;

    void LoadBackgroundProgram();
    void BackgroundPass(int mode, const std::array<float, 3>& colour);
    void ObjectPasses(int surfaceMode, int surfaceType, int lineWidth, float range, float offset);
    // Points the attributes the shaders declare at `buffers` (positions, texture coordinates,
    // normals), starting at face `first`, and enables them; `enabled` receives their
    // locations (-1 for one not enabled) for UnbindMesh.
    void BindMesh(const GLuint* buffers, int first, int cornersPerFace, GLint (&enabled)[3]);
    // Draws triangles [window.first, window.first + window.count) of the mesh, chunk by
    // chunk: filled (`edges` false) or as edge lines.
    void DrawMesh(const Window& window, bool edges);
    void UnbindMesh(const GLint (&enabled)[3]);
    // The object program's uniforms, with `edgeMark` as the third "fparams" value.
    void SetObjectUniforms(float edgeMark);
    GLint PTLoc(const char* name) const;

    // Warns of a failed load, clears the OBJ selection and remembers the file; 0.
    int ObjectFailed(const ObjMesh& mesh, const std::string& path);
    // Before a step of the OBJ set: puts a selection cleared by a failed load back on the
    // failed file, with the entry the failed step came from as the list's last entry, so
    // Previous and Next go on from there rather than at random and Last goes back to it.
    void ResumeAfterFailedObject();

    float objectParams[2] = {0.5f, 0.5f};  // this frame's parameters 0 and 1
    std::string failedObject;              // the file whose failed load cleared the selection
    std::string objectBeforeFailure;       // the list's last entry when it failed ("" none)
    unsigned attribLinks = ~0u;            // ProgramLinks() when the attributes were looked up
    std::unique_ptr<MeshUpload> upload;    // the object being copied into new buffers
    std::size_t uploadedLastFrame = 0;
};
