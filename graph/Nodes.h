// The render graph's nodes: the node base class `Node` and the node types built on it.
//
// A node owns one shader program drawn into its own offscreen texture, a fixed number of
// input slots pointing at other nodes, its float and int parameters (it is a `Parameters`),
// its browsable file sets and its own clock. The node master (graph/NodeMaster.h) creates
// every node once, wires the inputs from the current node set and pulls the two sink nodes
// (RENDER and PREVIEW) every frame; each node first renders the inputs not yet drawn in this
// frame and then draws itself at most once.
//
// Node types here:
//   GenNode       generator without inputs                              ("GEN")
//   EfxNode       one-input effect that can be bypassed                 ("EFX")
//   AudioEfxNode  one-input effect that also gets the audio waveform row ("AFX")
//   MixNode       two-input mixer whose inputs can be swapped            ("MIX")
//   AudioNode     generator fed with the audio waveform row              ("AUD")
//   XYNode        generator fed with the audio XY dot image, blended     ("XY")
//   RenderNode    draws OUT's image onto the video output               ("RENDER")
//   PreviewNode   composes the LCD preview from the active nodes        ("PREVIEW")
// The media nodes (VID, IMG1, CLIP, 3D, FBK1, WIPE ...) share one more base, MediaNode
// (graph/MediaNode.h), driven by one table row per node; their classes live under nodes/.
// The output node OUT is its own class, OutputNode (graph/OutputNode.h): the macro-built
// shader with fade, invert, freeze and corner mapping ("OUT").
//
// Threads: every GL call, Render() and every shader load run on the main thread, which holds
// the GL context. The named functions may be called from any thread; those that load files
// hand the work to the main thread through NodeMaster::RunOnMain. Fields that the menu writes
// from the display thread and the render pass reads are atomics.
#pragma once

#include "core/FileList.h"
#include "core/GL.h"
#include "core/Globals.h"
#include "modulation/Parameters.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class NodeMaster;
class XMLParser;

class Node : public Parameters {
public:
    std::string nodeName;       // unique name ("GEN1", "OUT" ...), prefix of its functions
    std::string nodeTypeName;   // type tag ("GEN", "EFX" ...): selects file sets
    std::atomic<int> selected{0};
    std::atomic<int> lock{0};
    std::atomic<int> globalOverride{0};
    std::atomic<int> overrideChanged{0};
    std::atomic<long> startTime{0};
    int specialNode = 0;        // 1 for OUT, RENDER and PREVIEW
    int recursiveInput = -1;    // slot carrying the previous frame, -1 for none
    int renderFlag = 0;         // 1 once drawn in the current frame
    int inputNodeCount = 0;
    std::vector<Node*> inputNodes;  // the input slots; null = empty

    GLShader ObjFS;
    GLShader ObjVS;
    GLProgram ObjProg;

    // File sets and fixed files, attached by FileManager::LoadNodeFileSets(nodeFiles).
    int fileSetCnt = 0;
    int fixedFileSetCnt = 0;
    NodeFileSets nodeFiles;
    std::atomic<int> lastFileListSel{0};

    int textureCount = 0;
    std::vector<GLTexture> texture;  // texture 0 is the output

    std::atomic<float> timeScale{1.0f};
    float local_fTime = 0;
    int local_iTime = 0;
    float accumulator = 0;
    float* fTime = nullptr;
    int* iTime = nullptr;
    float* fTimeAbs = nullptr;
    int* iTimeAbs = nullptr;
    int usesTimeScale = 1;
    std::atomic<int> decoupleTime{0};

    std::map<std::string, GLint> uniformLoc_map;
    GLint attribLoc_vertex = -1;
    NodeMaster* NM;
    std::map<std::string, std::function<int(const std::string&)>> fileTypeRegister;

    Node(const std::string& name, NodeMaster* master);
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // ---- virtual operations, in slot order
    virtual void Render() = 0;
    virtual GLTexture& GetOutputTexture();
    virtual void RegisterEvents() {}
    virtual void NodeSetChangeInit() {}
    virtual void PostPresetLoad() {}
    // A file the node was told to show that its picture does not show yet (an object still
    // read or copied in the background): a thumbnail taken now would show the old one.
    virtual bool LoadingFile() const { return false; }
    virtual int HasIndicator() { return 0; }
    virtual char Indicator() { return 0; }
    virtual Node* GetEffectiveInput(int i);
    // Nodes are owned by the node master and destroyed only with it.
    virtual ~Node();

    // ---- inputs, textures, time
    const std::string& GetName() const { return nodeName; }
    void InitInputs(int cnt);
    // Slot `val` = `n`; a slot outside the node's inputs is refused (false).
    bool SetInputNode(int val, Node* n);
    Node* GetInput(int i) const { return i >= 0 && i < inputNodeCount ? inputNodes[i] : nullptr; }
    int IsRendered() const { return renderFlag; }
    void ResetRenderedFlag() { renderFlag = 0; }
    // Names of the node's input tree in post-order (repeats where a node feeds several
    // consumers); recursive inputs are not followed, nor is any node already on the path, so
    // the walk always ends.
    std::vector<std::string> GenNodeListVector() const;
    // Textures are reserved, not made: a node takes texture memory only once it draws (or
    // an image or frame is uploaded into it), so the nodes no node set uses cost none.
    void CreateDefaultTextures(int cnt);
    void CreateAdditionalTextures(int cnt, int w, int h);
    // Makes every reserved texture of the node (black). Rendering does it for the node it
    // draws and for the inputs it samples.
    void EnsureTextures();
    // Whether any of the node's textures holds storage, and how many bytes they hold.
    bool HasTextureStorage() const;
    size_t TextureBytes() const;
    // New empty w x h storage for texture 0 (and a framebuffer of that size); the texture's
    // recorded size follows. A texture not made yet stays a reservation, of the new size.
    void ResetOutputTexture(int w, int h);
    // Looks up every registered uniform (and the "vertex" attribute) in the current program;
    // -1 for all while the program is not linked.
    void updateUniformLocations();
    void GenerateLocalTime();
    void SetTSVal(const std::string& val);
    void SetTSMode(const std::string& val);
    void checkOverrideModChanged();
    // Switches between the node's override set (`globalOverride` on; the current settings
    // become it when none is stored) and its node set's defaults (off; the current settings
    // are kept as the override set first), by the value `globalOverride` has at the call.
    // Runs on the main thread (queued from others, in the order of the calls).
    void LoadModulationSet();
    // Whether the current program linked and can draw.
    bool ProgramReady() const { return programReady; }
    // Counts the lookups after links: a node that keeps more locations of its own looks
    // them up again only when this has moved (a new program may reuse an old one's id).
    unsigned ProgramLinks() const { return programLinks; }

    // ---- files and shaders
    void InitFileLists(int listCnt, int fixedCnt);
    int GetFileListCount() const { return fileSetCnt; }
    FileList* FileSet(int index) const;
    FixedFile* FixedFileSet(int index) const;
    std::string GetFileListCurrentFileShortName(int index) const;
    int GetFileListCurrentFileOverride(int index) const;
    std::string GetFileListFileType(int index) const;
    std::string GetDefaultFile(const std::string& ftype) const;
    // The start-up files. With `defer` the lists' start files are chosen now but the shaders
    // and images among them are loaded only when the node first draws or loads a file of its
    // own (LoadDeferredFiles): a node no node set uses compiles nothing at start-up.
    void InitDefaultFiles(bool defer = false);
    // Runs the loads a deferred InitDefaultFiles left, in their order; nothing otherwise.
    void LoadDeferredFiles();
    bool HasDeferredFiles() const { return !deferredLoads.empty(); }
    int LoadFileByFILEID(int fileIndex, FileList* fl, const FILEID* fid);
    int LoadByName(int fileSet, const std::string& name);
    int LoadByNameFromFile(int fileSet, const std::string& filePath);
    int LoadNewFragShader(const std::string& filename);
    // `sourcePath`: the file the text was made from, named when it does not compile.
    int LoadNewFragShaderFromString(const std::string& glslCode, const std::string& sourcePath = std::string());
    int LoadNewVertShader(const std::string& filename);
    int LoadNewVertAndFragShader(const std::string& vFilename, const std::string& fFilename);
    void LoadNewFragShaderi(int fileIndex, const std::string& filename);
    void LoadNewVertShaderi(int fileIndex, const std::string& filename);
    void LoadNewVertAndFragShaderi(int vFileIndex, int fFileIndex, const std::string& vFilename,
                                   const std::string& fFilename);
    void WriteXMLNodeSettings(XMLParser& X) const;

    // The name a stored path refers to: the text after the last '/' up to the last '.' when
    // that '.' comes after the '/', else the whole text after the last '/'.
    static std::string NameFromPath(const std::string& path);

protected:
    // A start-up load put off by InitDefaultFiles(true): the loader's file type and path, and
    // the position of the file set whose selection a failed load clears (-1 for a fixed file
    // or an empty set). A position, not the list: start-up and every performance switch
    // rebuild lists before a node's first frame, and the load looks the set up as it is then.
    struct DeferredLoad {
        std::string ftype;
        std::string path;
        int fileSet = -1;
    };
    std::vector<DeferredLoad> deferredLoads;
    // A start file of list `set` (`path`) did not load. While the list still names it, the
    // node's selection there is cleared: a preset saved next must not name a file the node
    // could not show. A node that can stand another file of the list in for it overrides this.
    virtual void StartFileFailed(int set, const std::string& path);
    bool programReady = false;
    unsigned programLinks = 0;
    bool inRender = false;  // set while the node renders its inputs (breaks accidental loops)

    // Renders every input slot not drawn yet in this frame, except the recursive one.
    void RenderInputs();
    // Texture id that input slot i hands to this node: its output, or black when empty.
    GLuint InputTextureId(int i);
    GLint Loc(const char* name) const;
    // Binds framebuffer `fbo`, sets the viewport and uses the program.
    void BeginPass(GLuint fbo, int w, int h);
    // "offset", "scale", "tres", "fparams" (with `w4` as its fourth value), "ftime", "itime".
    void SetStandardUniforms(float w4);
    // Binds the shared quad and draws it as a triangle strip.
    void DrawQuad();
    // Clears texture 0 to opaque black (used when the node has no usable program).
    void ClearOutput();
    void Warn(const std::vector<std::string>& lines) const;

    // One action a node offers: the function "<node><suffix>", its short name and its text in
    // the binding lists, and the member it calls.
    template <class T>
    struct ActionRow {
        const char* suffix;
        const char* shortName;
        const char* desc;
        void (T::*fn)();
    };
    // Registers every row as an entry of the node's "ACTIONS" list and a function calling the
    // row's member on `self`.
    template <class T, std::size_t N>
    void RegisterActions(T* self, const ActionRow<T> (&rows)[N])
    {
        for (const ActionRow<T>& r : rows) {
            auto fn = r.fn;
            RegisterAction(r.suffix, r.shortName, r.desc, [self, fn] { (self->*fn)(); });
        }
    }
    void RegisterAction(const char* suffix, const char* shortName, const char* desc, std::function<void()> fn);
};

// The common recipe of the built-in shader nodes: three float parameters named by the
// shader's annotations, one file set of fragment shaders and one fixed vertex shader, and
// one full-frame pass into texture 0 with the inputs on units 0, 1, 2 ("tex", "tex2",
// "tex3").
class ShaderNode : public Node {
public:
    // What the constructor builds, in its order: type tag, input slots (and the one read
    // without pulling it), the uniform names the pass sets beyond the common six, one output
    // texture, the float parameters (keys "0", "1", "2" name the first three), and the sizes
    // of the file-set and fixed-file tables.
    struct Recipe {
        std::string typeTag;
        int inputs = 0;
        int recursiveInput = -1;
        std::vector<std::string> uniforms;
        int floatParams = 3;
        int fileSets = 1;
        int fixedFiles = 1;
    };

    // The built-in recipe: "tex", "tex2" ... one per input, three float parameters.
    ShaderNode(const std::string& name, NodeMaster* master, const std::string& typeTag, int inputs,
               int fileSets = 1, int fixedFiles = 1);
    ShaderNode(const std::string& name, NodeMaster* master, const Recipe& recipe);

    void Render() override;
    void RegisterEvents() override;

    // File steps of file set 0 (on the main thread; callers on other threads are queued).
    void Previous();
    void Next();
    void Random();
    void Last();

protected:
    // The fourth component of "fparams".
    virtual float FourthParam() { return 0.0f; }
    // Uploads data textures before the pass (audio nodes).
    virtual void UploadData() {}
    // Binds the textures of the pass; unit 0 must be active afterwards.
    virtual void BindTextures();
    // Binds `unit0` and `unit1` to texture units 0 and 1, and leaves unit 0 active.
    static void BindPair(GLuint unit0, GLuint unit1);
    // Extra uniforms after the standard ones.
    virtual void SetExtraUniforms() {}
    virtual void BeforeDraw() {}
    virtual void AfterDraw() {}
    // The texture the pass draws into (texture 0 unless a type renders elsewhere).
    virtual GLTexture& TargetTexture() { return texture[0]; }

    // The file set the quartet steps: the node's list of fragment shaders (-1: none).
    virtual int ShaderSet() const { return 0; }

    enum class Step { Previous, Next, Random, Last };
    // Moves the node's selection in file set `set` one step and returns the chosen path
    // (empty when the node has no such set or the list is empty).
    std::string StepPath(int set, Step step);
    // Steps the shader set and loads the file, on the main thread. A set that does not hold
    // fragment shaders is never stepped, so no image, clip or text reaches the compiler.
    void StepFile(Step step);
    void RegisterFileSteps();
    // Value of int setting 0 as evaluated this frame (0 when the node has none).
    int IParam0() const;

    // A switch whose initial position is int setting 0, moved by a held state and a toggle.
    // Registers "<node>_<what>" (STATES: "1" sets the state, any other text clears it) and
    // "<node>_<what>Toggle" (ACTIONS: flips the toggle).
    void RegisterSwitch(const std::string& what, const std::string& stateDesc, const std::string& toggleDesc,
                        std::atomic<int>& state, std::atomic<int>& toggle);
    int SwitchPosition(const std::atomic<int>& state, const std::atomic<int>& toggle) const
    {
        return IParam0() ^ state.load() ^ toggle.load();
    }
};

class GenNode : public ShaderNode {
public:
    GenNode(const std::string& name, NodeMaster* master);
};

class EfxNode : public ShaderNode {
public:
    std::atomic<int> bypassState{0};
    std::atomic<int> bypassToggle{0};
    std::atomic<int> clearBuffer{0};

    EfxNode(const std::string& name, NodeMaster* master);
    GLTexture& GetOutputTexture() override;
    void RegisterEvents() override;
    void NodeSetChangeInit() override;
    int HasIndicator() override;
    char Indicator() override;

    void ClearBuffer();
    bool Bypassed() const;

protected:
    float FourthParam() override { return accumulator; }
    void BeforeDraw() override;
};

class AudioEfxNode : public ShaderNode {
public:
    AudioEfxNode(const std::string& name, NodeMaster* master);

protected:
    void UploadData() override;
    void BindTextures() override;
};

class MixNode : public ShaderNode {
public:
    std::atomic<int> inputOrderState{0};
    std::atomic<int> inputOrderToggle{0};

    MixNode(const std::string& name, NodeMaster* master);
    void RegisterEvents() override;
    void NodeSetChangeInit() override;
    int HasIndicator() override;
    char Indicator() override;
    Node* GetEffectiveInput(int i) override;

    bool Swapped() const;

protected:
    void BindTextures() override;
};

class AudioNode : public ShaderNode {
public:
    AudioNode(const std::string& name, NodeMaster* master);

protected:
    void UploadData() override;
    void BindTextures() override;
};

class XYNode : public ShaderNode {
public:
    XYNode(const std::string& name, NodeMaster* master);

protected:
    void UploadData() override;
    void BindTextures() override;
    void BeforeDraw() override;
    void AfterDraw() override;

private:
    // The dot image as uploaded and the block it was drawn from (main thread).
    std::vector<uint32_t> dots;
    std::vector<float> samples;
};

// Draws its input (OUT) onto the display.
class RenderNode : public Node {
public:
    RenderNode(const std::string& name, NodeMaster* master);
    void Render() override;
};

// Composes the LCD preview. Layout codes recorded in NodeMaster::syncBufferType: 0..3 the
// preview modes, 4 the file page, 5 the node-set page.
class PreviewNode : public Node {
public:
    struct Rect {
        int x, y, w, h;
        int slot;  // the slot whose image the rectangle shows
    };

    PreviewNode(const std::string& name, NodeMaster* master);
    void Render() override;

    // The rectangles drawn for a page, preview mode and file node; `layout` receives the
    // layout code, or -1 when the mode is outside 0..3 (nothing drawn, code unchanged).
    std::vector<Rect> Layout(const std::string& page, int mode, const Node* fileNode, int& layout) const;
};
