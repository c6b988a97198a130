// Node files: the node's file sets and fixed files, loading by file type, the shader loaders
// with their fallback to the type's default shaders, the start-up files and the node's
// settings record.
#include "graph/Nodes.h"

#include "core/Utils.h"
#include "core/XMLParser.h"
#include "graph/NodeMaster.h"
#include "platform/Log.h"

#include <mutex>

namespace {

std::string AfterLastSlash(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first line of a compiler's log that names an error, else its first non-empty line:
// what a user needs to find the fault in the file.
std::string FirstErrorLine(const std::string& log)
{
    std::string first;
    size_t at = 0;
    while (at <= log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (first.empty())
            first = line;
        if (line.find("error") != std::string::npos || line.find("ERROR") != std::string::npos)
            return line;
        at = end + 1;
    }
    return first;
}

// A load that read nothing is a failure even when the loader had no name to report (an
// empty path).
std::string LoadError(const std::string& err, const GLShader& shader)
{
    if (!err.empty())
        return err;
    return shader.HasSource() ? std::string() : std::string("(no file)");
}

// One stage of a node's program: its shader, the loader of its files, and the file type
// whose default file stands in for a file that cannot be used.
struct ShaderStage {
    GLShader& shader;
    std::string (GLShader::*load)(const std::string&, ShaderLabels*);
    const char* ftype;
};

ShaderStage VertStage(Node& n) { return {n.ObjVS, &GLShader::LoadVertexShader, "VERT"}; }
ShaderStage FragStage(Node& n) { return {n.ObjFS, &GLShader::LoadFragmentShader, "FRAG"}; }

// The steps the shader loaders share. Every load takes the shader's labels as the node's
// parameter names; warnings go out through the node's (protected) Warn, handed over by the
// loader.
struct ShaderLoad {
    using WarnFn = void (Node::*)(const std::vector<std::string>&) const;
    Node& node;
    WarnFn warnFn;
    ShaderLabels labels;

    ShaderLoad(Node& n, WarnFn w) : node(n), warnFn(w) {}

    void warn(const std::vector<std::string>& lines) { (node.*warnFn)(lines); }

    void Default(const ShaderStage& s)
    {
        (s.shader.*s.load)(node.GetDefaultFile(s.ftype), &labels);
        node.UpdateFParamsNames(labels);
    }
    // Loads `path` into the stage. When nothing could be read: warns "<type> not found",
    // loads the type's default file instead and answers false.
    bool File(const ShaderStage& s, const std::string& path)
    {
        const std::string err = LoadError((s.shader.*s.load)(path, &labels), s.shader);
        node.UpdateFParamsNames(labels);
        if (err.empty())
            return true;
        warn({std::string(s.ftype) + " not found", err});
        Default(s);
        return false;
    }
    // Links the program. When that fails: warns "SHADER problem", the link error and the
    // name of the file at fault, puts the `fallback` stages back on their default files,
    // links again and answers false. `vertFile` and `fragFile` are where the two stages came
    // from ("" for a stage not loaded now, or a text without a file).
    // The file at fault is the stage that did not compile (the fragment's first); when both
    // compiled but do not link together, both. Its compiler's first error goes to stderr with
    // the node and the file's path: the linker itself would only say that an uncompiled
    // shader was linked.
    bool Link(std::initializer_list<ShaderStage> fallback, const std::string& vertFile, const std::string& fragFile)
    {
        const std::string linkErr = node.ObjProg.Create(node.ObjVS, node.ObjFS);
        if (linkErr.empty())
            return true;
        std::vector<std::string> files;
        std::string log;
        if (!node.ObjFS.Compiled()) {
            files = {fragFile};
            log = node.ObjFS.InfoLog();
        } else if (!node.ObjVS.Compiled()) {
            files = {vertFile};
            log = node.ObjVS.InfoLog();
        } else {
            files = {vertFile, fragFile};
            log = node.ObjProg.infoLog;
        }
        std::string named;
        std::vector<std::string> lines{"SHADER problem", linkErr};
        for (const std::string& f : files)
            if (!f.empty()) {
                named += (named.empty() ? "" : " + ") + f;
                lines.push_back(AfterLastSlash(f));
            }
        LogError("%s: %s: %s", node.nodeName.c_str(), named.empty() ? "(shader text)" : named.c_str(),
                 FirstErrorLine(log.empty() ? node.ObjProg.infoLog : log).c_str());
        warn(lines);
        for (const ShaderStage& s : fallback)
            Default(s);
        node.ObjProg.Create(node.ObjVS, node.ObjFS);
        return false;
    }
    // Replaces one stage's shader with a file and relinks (the default file stands in for a
    // file that is missing or does not link). 1 when the file was loaded and linked, else 0.
    int Replace(const ShaderStage& s, const std::string& path)
    {
        const bool found = File(s, path);
        const bool vertex = std::string(s.ftype) == "VERT";
        const bool linked = Link({s}, vertex ? path : std::string(), vertex ? std::string() : path);
        node.updateUniformLocations();
        return found && linked ? 1 : 0;
    }
};

}  // namespace

void Node::InitFileLists(int listCnt, int fixedCnt)
{
    fileSetCnt = listCnt > 0 ? listCnt : 0;
    fixedFileSetCnt = fixedCnt > 0 ? fixedCnt : 0;
    nodeFiles.nodeName = nodeName;
    nodeFiles.typeName = nodeTypeName;
    nodeFiles.Init(fileSetCnt, fixedFileSetCnt);
}

FileList* Node::FileSet(int index) const
{
    if (index < 0 || index >= nodeFiles.FileSetCount())
        return nullptr;
    return nodeFiles.fileSets[index];
}

FixedFile* Node::FixedFileSet(int index) const
{
    if (index < 0 || index >= nodeFiles.FixedFileCount())
        return nullptr;
    return nodeFiles.fixedFileSets[index];
}

std::string Node::GetFileListCurrentFileShortName(int index) const
{
    FileList* fl = FileSet(index);
    return fl ? fl->GetCurrentName(nodeName) : std::string();
}

int Node::GetFileListCurrentFileOverride(int index) const
{
    FileList* fl = FileSet(index);
    return fl ? fl->GetCurrentFileOverride(nodeName) : 0;
}

std::string Node::GetFileListFileType(int index) const
{
    FileList* fl = FileSet(index);
    if (!fl)
        return std::string();
    std::lock_guard<std::recursive_mutex> g(fl->mtx);
    return fl->ftype;
}

std::string Node::GetDefaultFile(const std::string& ftype) const
{
    for (int i = 0; i < nodeFiles.FileSetCount(); ++i) {
        FileList* fl = nodeFiles.fileSets[i];
        if (!fl)
            continue;
        std::lock_guard<std::recursive_mutex> g(fl->mtx);
        if (fl->ftype == ftype)
            return fl->defaultFile;
    }
    for (int i = 0; i < nodeFiles.FixedFileCount(); ++i) {
        FixedFile* ff = nodeFiles.fixedFileSets[i];
        if (ff && ff->ftype == ftype)
            return ff->defaultFile;
    }
    return std::string();
}

namespace {

// The loads worth putting off: compiling and linking a shader, decoding an image. The
// others (companion programs, objects read in the background, clips) stay in order.
bool Deferrable(const std::string& ftype)
{
    return ftype == "FRAG" || ftype == "VERT" || ftype == "CFRAG" || ftype == "CVERT" || ftype == "IMG";
}

}  // namespace

void Node::LoadDeferredFiles()
{
    if (deferredLoads.empty())
        return;
    // Taken first: the loaders below come back here and must find nothing left.
    std::vector<DeferredLoad> loads;
    loads.swap(deferredLoads);
    for (const DeferredLoad& d : loads) {
        auto it = fileTypeRegister.find(d.ftype);
        if (it == fileTypeRegister.end() || it->second(d.path))
            continue;
        // The set as it is now: a rebuilt list may have moved the node on to another file.
        if (d.fileSet >= 0)
            StartFileFailed(d.fileSet, d.path);
    }
    attribLoc_vertex = ProgramReady() ? glGetAttribLocation(ObjProg.id, "vertex") : -1;
}

void Node::StartFileFailed(int set, const std::string& path)
{
    FileList* fl = FileSet(set);
    if (!fl)
        return;
    std::lock_guard<std::recursive_mutex> g(fl->mtx);
    if (fl->GetCurrentFilePath(nodeName) == path)
        fl->SetCurrentFile(nodeName, std::string());
}

void Node::InitDefaultFiles(bool defer)
{
    for (int i = 0; i < nodeFiles.FixedFileCount(); ++i) {
        FixedFile* ff = nodeFiles.fixedFileSets[i];
        if (!ff)
            continue;
        auto it = fileTypeRegister.find(ff->ftype);
        if (it == fileTypeRegister.end())
            continue;
        if (defer && Deferrable(ff->ftype))
            deferredLoads.push_back({ff->ftype, ff->defaultFile, -1});
        else
            it->second(ff->defaultFile);
    }
    for (int i = 0; i < nodeFiles.FileSetCount(); ++i) {
        FileList* fl = nodeFiles.fileSets[i];
        if (!fl)
            continue;
        std::string path;
        bool hasFiles;
        decltype(fileTypeRegister)::iterator it;
        {
            std::lock_guard<std::recursive_mutex> g(fl->mtx);
            // A set of a type this node cannot load is left as it is: selecting its first
            // file would show (and store in presets) a file the node never loaded.
            it = fileTypeRegister.find(fl->ftype);
            if (it == fileTypeRegister.end())
                continue;
            hasFiles = !fl->fileList.empty();
            path = hasFiles ? fl->GetStartFile(nodeName) : fl->defaultFile;
        }
        if (defer && Deferrable(fl->ftype)) {
            deferredLoads.push_back({fl->ftype, path, hasFiles ? i : -1});
            continue;
        }
        if (!it->second(path) && hasFiles)
            StartFileFailed(i, path);
    }
    attribLoc_vertex = ProgramReady() ? glGetAttribLocation(ObjProg.id, "vertex") : -1;
}

int Node::LoadFileByFILEID(int fileIndex, FileList* fl, const FILEID* fid)
{
    if (!fl)
        return -1;
    LoadDeferredFiles();  // the start-up files first, so this one is not loaded over
    std::lock_guard<std::recursive_mutex> g(fl->mtx);
    auto it = fileTypeRegister.find(fl->ftype);
    if (it == fileTypeRegister.end())
        return 0;
    const bool inList = fid && fileIndex >= 0 && fileIndex < static_cast<int>(fl->fileList.size());
    int ok = 0;
    if (inList)
        ok = it->second(fl->GetFullPath(fid));
    if (!inList || !ok) {
        fl->SetCurrentFile(nodeName, std::string());
        ClearFParamsNames();
        return -1;
    }
    fl->SetCurrentFile(nodeName, fileIndex);
    return 0;
}

int Node::LoadByName(int fileSet, const std::string& name)
{
    FileList* fl = FileSet(fileSet);
    if (!fl)
        return -1;
    std::lock_guard<std::recursive_mutex> g(fl->mtx);
    int idx = fl->FindFILEIDOffset(name);
    const FILEID* fid = idx >= 0 ? &fl->fileList[idx] : nullptr;
    return LoadFileByFILEID(idx, fl, fid);
}

std::string Node::NameFromPath(const std::string& path)
{
    size_t slash = path.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    if (dot != std::string::npos && dot >= start)
        return path.substr(start, dot - start);
    return path.substr(start);
}

int Node::LoadByNameFromFile(int fileSet, const std::string& filePath)
{
    return LoadByName(fileSet, NameFromPath(filePath));
}

int Node::LoadNewFragShader(const std::string& filename)
{
    LoadDeferredFiles();
    return ShaderLoad(*this, &Node::Warn).Replace(FragStage(*this), filename);
}

int Node::LoadNewFragShaderFromString(const std::string& glslCode, const std::string& sourcePath)
{
    LoadDeferredFiles();
    ShaderLoad load(*this, &Node::Warn);
    ObjFS.LoadFragmentShaderFromString(glslCode, load.labels);
    UpdateFParamsNames(load.labels);
    const bool linked = load.Link({FragStage(*this)}, std::string(), sourcePath);
    updateUniformLocations();
    return linked ? 1 : 0;
}

int Node::LoadNewVertShader(const std::string& filename)
{
    LoadDeferredFiles();
    return ShaderLoad(*this, &Node::Warn).Replace(VertStage(*this), filename);
}

int Node::LoadNewVertAndFragShader(const std::string& vFilename, const std::string& fFilename)
{
    LoadDeferredFiles();
    ClearFParamsNames();
    ShaderLoad load(*this, &Node::Warn);
    // A file that was not found is replaced by its default without failing the load; only a
    // program that does not link does.
    load.File(VertStage(*this), vFilename);
    load.File(FragStage(*this), fFilename);
    const bool linked =
        load.Link({VertStage(*this), FragStage(*this)}, vFilename, fFilename);
    updateUniformLocations();
    return linked ? 1 : 0;
}

void Node::LoadNewFragShaderi(int fileIndex, const std::string& filename)
{
    if (!LoadNewFragShader(filename))
        if (FileList* fl = FileSet(fileIndex))
            fl->SetCurrentFile(nodeName, std::string());
}

void Node::LoadNewVertShaderi(int fileIndex, const std::string& filename)
{
    if (!LoadNewVertShader(filename))
        if (FileList* fl = FileSet(fileIndex))
            fl->SetCurrentFile(nodeName, std::string());
}

void Node::LoadNewVertAndFragShaderi(int vFileIndex, int fFileIndex, const std::string& vFilename,
                                     const std::string& fFilename)
{
    if (!LoadNewVertAndFragShader(vFilename, fFilename)) {
        if (FileList* fl = FileSet(vFileIndex))
            fl->SetCurrentFile(nodeName, std::string());
        if (FileList* fl = FileSet(fFileIndex))
            fl->SetCurrentFile(nodeName, std::string());
    }
}

void Node::WriteXMLNodeSettings(XMLParser& X) const
{
    pugi::xml_node n = X.doc.append_child("n");
    n.append_attribute("name") = nodeName.c_str();
    n.append_attribute("ts") = Format("%.9g", static_cast<double>(timeScale.load())).c_str();
    n.append_attribute("td") = decoupleTime.load();
    for (int i = 0; i < fileSetCnt; ++i) {
        pugi::xml_node nf = n.append_child("nf");
        nf.append_attribute("i") = i;
        nf.append_attribute("n") = GetFileListCurrentFileShortName(i).c_str();
    }
    std::lock_guard<std::recursive_mutex> g(paramsMtx);
    auto f9 = [](float v) { return Format("%.9g", static_cast<double>(v)); };
    for (int i = 0; i < fMaxParamsCount; ++i) {
        pugi::xml_node f = n.append_child("f");
        f.append_attribute("i") = i;
        f.append_attribute("c") = f9(fParamsLocalConstants[i]).c_str();
        f.append_attribute("mn") = f9(fParams_min[i]).c_str();
        f.append_attribute("mx") = f9(fParams_max[i]).c_str();
        f.append_attribute("md") = fParams_mode[i];
        f.append_attribute("m") = fParamsModNames[i].c_str();
        f.append_attribute("j") = fParamsJoystickMap[i];
        f.append_attribute("fmap") = fParams_curve[i];
    }
    for (int i = 0; i < iMaxParamsCount; ++i) {
        pugi::xml_node e = n.append_child("i");
        e.append_attribute("i") = i;
        if (iParamsStoreAtValueNotIndex.count(i))
            e.append_attribute("s") = GetIParamLabel(i).c_str();
        else
            e.append_attribute("c") = iParamsLocalConstants[i];
    }
}
