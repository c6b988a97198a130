#include "nodes/ImgNode.h"

#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "graph/NodeMaster.h"

#include <functional>

ImgNode::ImgNode(const std::string& name, NodeMaster* master) : MediaNode(name, master)
{
    // The image texture: black until the first image loads.
    CreateAdditionalTextures(1, 720, 480);
    texture[1].SetSampling(GL_LINEAR, GL_CLAMP_TO_EDGE);

    fileTypeRegister["IMG"] = [this](const std::string& path) { return LoadNewImage(path); };

    int idx = AddIParams("Rand/Walk Image", nodeName);
    AddIParamsEnumSetting(idx, "No");
    AddIParamsEnumSetting(idx, "Yes");
    idx = AddIParams("Rand/Walk Shader", nodeName);
    AddIParamsEnumSetting(idx, "No");
    AddIParamsEnumSetting(idx, "Yes");
    idx = AddIParams("Subdir Image List", nodeName);
    AddIParamsEnumSetting(idx, "Default");
    std::lock_guard<std::recursive_mutex> g(paramsMtx);
    iParamsStoreAtValueNotIndex[idx] = 1;
}

// =========================================================================== images

int ImgNode::LoadNewImage(const std::string& path)
{
    LoadDeferredFiles();
    GLTexture& image = texture[1];
    int w = 0, h = 0;
    const std::vector<std::string> errors = image.LoadPNG(path, w, h, kMaxWidth, kMaxHeight);
    if (!errors.empty()) {
        CheckLoad(errors);
        return 0;
    }
    // The texture was re-specified at the image's size; the recorded size follows it, and
    // the new storage gets the wrap that non-power-of-two sizes need on GL ES 2.0.
    image.width = w;
    image.height = h;
    glBindTexture(GL_TEXTURE_2D, image.id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return 1;
}

void ImgNode::CheckLoad(const std::vector<std::string>& errors) const
{
    if (errors.empty())
        return;
    std::vector<std::string> lines{"IMG Not Loadable"};
    lines.insert(lines.end(), errors.begin(), errors.end());
    Warn(lines);
}

// =========================================================================== lists

void ImgNode::ResetSettingFileList()
{
    const std::vector<std::string> names =
        NM->FM ? NM->FM->SubFileListNames(nodeTypeName, 0) : std::vector<std::string>();
    std::lock_guard<std::recursive_mutex> g(paramsMtx);
    iParamsLocalConstants[kSubdirList] = 0;
    std::vector<std::string>& choices = iParamsEnums[kSubdirList];
    choices.resize(1);
    choices.insert(choices.end(), names.begin(), names.end());
}

void ImgNode::RebuildLists(NodeMaster& nm, bool show)
{
    FileManager* fm = nm.FM;
    if (!fm)
        return;
    std::vector<ImgNode*> nodes;
    for (const char* n : {"IMG1", "IMG2"})
        if (auto* img = dynamic_cast<ImgNode*>(nm.GetNode(n)))
            nodes.push_back(img);
    if (nodes.empty())
        return;
    // What each node shows now, set by set: kept where the new lists still hold it.
    std::vector<std::vector<std::string>> shown;
    for (ImgNode* img : nodes) {
        std::vector<std::string> paths;
        for (int i = 0; i < img->nodeFiles.FileSetCount(); ++i) {
            FileList* set = img->FileSet(i);
            paths.push_back(set ? set->GetCurrentFilePath(img->nodeName) : std::string());
        }
        shown.push_back(paths);
    }
    const std::string type = nodes.front()->nodeTypeName;
    fm->ClearFileLists(type);
    for (ImgNode* img : nodes)
        fm->LoadNodeFileSets(img->nodeFiles);
    // Sub-folder images leave the main list before any node selects or loads from it.
    fm->MoveNonDefaultFiles(0, type);
    for (ImgNode* img : nodes) {
        img->ResetSettingFileList();
        img->currentDirSet = "Default";  // LoadNodeFileSets pointed set 0 at the main list
    }
    if (!show)
        return;
    for (size_t k = 0; k < nodes.size(); ++k) {
        ImgNode* img = nodes[k];
        for (int i = 0; i < img->nodeFiles.FileSetCount(); ++i) {
            FileList* set = img->FileSet(i);
            if (!set)
                continue;
            {
                std::lock_guard<std::recursive_mutex> g(set->mtx);
                const std::string& was = shown[k][static_cast<size_t>(i)];
                if (!was.empty()) {
                    set->SetCurrentFile(img->nodeName, was);
                    if (set->GetCurrentFilePath(img->nodeName) == was)
                        continue;  // still listed: it is what the node shows
                }
                if (set->fileList.empty())
                    continue;
            }
            img->ShowFirstShowable(set);
        }
    }
}

void ImgNode::StartFileFailed(int set, const std::string& path)
{
    FileList* fl = FileSet(set);
    bool named = false;
    if (fl && set == 0) {
        std::lock_guard<std::recursive_mutex> g(fl->mtx);
        named = fl->GetCurrentFilePath(nodeName) == path;
    }
    if (named)
        ShowFirstShowable(fl, path);
    else
        MediaNode::StartFileFailed(set, path);
}

void ImgNode::ShowFirstShowable(FileList* set, const std::string& tried)
{
    std::function<int(const std::string&)> loader;
    std::vector<std::string> paths;
    {
        std::lock_guard<std::recursive_mutex> g(set->mtx);
        auto it = fileTypeRegister.find(set->ftype);
        if (it == fileTypeRegister.end())
            return;
        loader = it->second;
        for (size_t i = 0; i < set->fileList.size(); ++i)
            paths.push_back(set->GetFullPath(static_cast<int>(i)));
    }
    // A list may begin with a picture the node cannot show: the first one it can show stands
    // for the list, so the picture follows the choice and the entry a preset records loads.
    for (const std::string& path : paths) {
        if (path == tried)
            continue;
        {
            std::lock_guard<std::recursive_mutex> g(set->mtx);
            set->SetCurrentFile(nodeName, path);
        }
        if (loader(path))
            return;
    }
    std::lock_guard<std::recursive_mutex> g(set->mtx);
    set->SetCurrentFile(nodeName, std::string());
}

int ImgNode::ChangeDirTo(int index, const std::string& text)
{
    int pos = 0;
    {
        std::lock_guard<std::recursive_mutex> g(paramsMtx);
        // Only a setting stored by text names a list; a preset naming any other index must
        // not write there.
        if (index < 0 || index >= iMaxParamsCount || !iParamsStoreAtValueNotIndex.count(index))
            return 0;
        const std::vector<std::string>& choices = iParamsEnums[index];
        for (size_t i = 0; i < choices.size(); ++i)
            if (choices[i] == text) {
                pos = static_cast<int>(i);
                break;
            }
        SetIParam(index, pos);
    }
    SwitchList(false);
    return pos;
}

void ImgNode::CheckDirList()
{
    SwitchList(true);
}

void ImgNode::SwitchList(bool show)
{
    std::string choice = "Default";
    {
        std::lock_guard<std::recursive_mutex> g(paramsMtx);
        const int v = iParamsLocalConstants[kSubdirList];
        const std::vector<std::string>& choices = iParamsEnums[kSubdirList];
        // The int setter stores any number: one outside the choices means the main list.
        if (v >= 0 && v < static_cast<int>(choices.size()))
            choice = choices[v];
    }
    if (choice == currentDirSet)
        return;
    FileList* list = nullptr;
    if (NM->FM)
        list = choice == "Default" ? NM->FM->GetFileList(nodeTypeName, 0)
                                   : NM->FM->GetSubFileList(nodeTypeName, 0, choice);
    bool hasFiles = false;
    if (list && !nodeFiles.fileSets.empty()) {
        // The FILE page reads the set table from the display thread under LAYOUT_MTX.
        std::unique_lock<std::mutex> layout;
        if (NM->LAYOUT_MTX)
            layout = std::unique_lock<std::mutex>(*NM->LAYOUT_MTX);
        std::lock_guard<std::recursive_mutex> g(list->mtx);
        nodeFiles.fileSets[0] = list;
        hasFiles = !list->fileList.empty();
        list->GetFirstFile(nodeName);
    }
    // Also when no list was found, so the lookup is not repeated every frame.
    currentDirSet = choice;
    // The entry just selected is what the node shows from now on.
    if (show && hasFiles)
        ShowFirstShowable(list);
}

// =========================================================================== steps

void ImgNode::StepImageNow(Step step)
{
    if (!FileSet(0))
        return;
    LoadNewImage(StepPath(0, step));
}

int ImgNode::EvaluatedInt(int index) const
{
    std::lock_guard<std::recursive_mutex> g(paramsMtx);
    return index < static_cast<int>(local_iParams.size()) ? local_iParams[index] : 0;
}

void ImgNode::StepAll(Step step)
{
    NM->RunOnMain([this, step] {
        if (EvaluatedInt(kRandWalkImage) != 0)
            StepImageNow(step);
        if (EvaluatedInt(kRandWalkShader) != 0)
            StepFile(step);
    });
}

void ImgNode::Previous() { StepAll(Step::Previous); }
void ImgNode::Next() { StepAll(Step::Next); }
void ImgNode::Random() { StepAll(Step::Random); }
void ImgNode::Last() { StepAll(Step::Last); }
void ImgNode::PreviousImg() { NM->RunOnMain([this] { StepImageNow(Step::Previous); }); }
void ImgNode::NextImg() { NM->RunOnMain([this] { StepImageNow(Step::Next); }); }
void ImgNode::RandomImg() { NM->RunOnMain([this] { StepImageNow(Step::Random); }); }
void ImgNode::LastImg() { NM->RunOnMain([this] { StepImageNow(Step::Last); }); }
void ImgNode::PreviousShader() { StepFile(Step::Previous); }
void ImgNode::NextShader() { StepFile(Step::Next); }
void ImgNode::RandomShader() { StepFile(Step::Random); }
void ImgNode::LastShader() { StepFile(Step::Last); }

void ImgNode::RegisterEvents()
{
    if (!E)
        return;
    static const ActionRow<ImgNode> rows[] = {
        {"_Previous", "Prev", "Previous ALL", &ImgNode::Previous},
        {"_Next", "Next", "Next ALL", &ImgNode::Next},
        {"_Random", "Rand", "Random ALL", &ImgNode::Random},
        {"_Last", "Last", "Last ALL", &ImgNode::Last},
        {"_PreviousImg", "Prev", "Previous IMAGE", &ImgNode::PreviousImg},
        {"_NextImg", "Next", "Next IMAGE", &ImgNode::NextImg},
        {"_RandomImg", "Rand", "Random IMAGE", &ImgNode::RandomImg},
        {"_LastImg", "Last", "Last IMAGE", &ImgNode::LastImg},
        {"_PreviousShader", "Prev", "Previous FRAG Shader", &ImgNode::PreviousShader},
        {"_NextShader", "Next", "Next FRAG Shader", &ImgNode::NextShader},
        {"_RandomShader", "Rand", "Random FRAG Shader", &ImgNode::RandomShader},
        {"_LastShader", "Last", "Last FRAG Shader", &ImgNode::LastShader},
    };
    RegisterActions(this, rows);
}

// =========================================================================== render

void ImgNode::Render()
{
    LoadDeferredFiles();  // before a list change loads an image
    CheckDirList();
    ShaderNode::Render();
}

void ImgNode::BindTextures()
{
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture[1].id);
}
