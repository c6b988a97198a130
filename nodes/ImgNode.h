// The image nodes "IMG1" and "IMG2": a still PNG image drawn through the current fragment
// shader, with the accumulator as the fourth "fparams" value.
//
// Files: set 0 is the image list (file type "IMG", loaded by LoadNewImage), set 1 the list
// of fragment shaders, fixed file 0 the vertex shader. Set 0 is either the type's main image
// list or one of its sub-folder lists, chosen by the int setting "Subdir Image List" (stored
// in presets by the choice's text). Both nodes share the lists, each with its own selection.
//
// Textures: texture 0 the output; texture 1 the image (720 x 480 black until the first image,
// then the PNG's own size, at most 1024 x 768), sampled as "tex" with clamp-to-edge wrap, so
// that images of any size sample on OpenGL ES 2.0 hardware.
//
// Functions: the quartet "_Previous", "_Next", "_Random", "_Last" steps the image when
// "Rand/Walk Image" is on and the shader when "Rand/Walk Shader" is on (both off by default:
// then they do nothing); "_...Img" step the image list, "_...Shader" the shader list.
//
// The picture and the image list's entry agree: whatever points set 0 at another list or
// rebuilds the lists also loads the file it selects (or keeps the one shown where the new list
// still holds it), so a preset saved from the node names the image it shows.
//
// Threads: every file step and image load runs on the main thread (callers elsewhere are
// queued through NodeMaster::RunOnMain). CheckDirList, ChangeDirTo, ResetSettingFileList and
// RebuildLists run on the main thread (render pass, preset loading, start-up and performance
// loads), the only thread that repoints set 0. The FILE page reads the node's sets on the
// display thread under LAYOUT_MTX: set 0 is repointed only while LAYOUT_MTX is held (the list
// switch takes it; RebuildLists' caller holds it, or no other thread runs yet).
#pragma once

#include "graph/MediaNode.h"

#include <string>
#include <vector>

class ImgNode : public MediaNode {
public:
    static constexpr int kMaxWidth = 1024;
    static constexpr int kMaxHeight = 768;
    // The int settings.
    enum { kRandWalkImage = 0, kRandWalkShader = 1, kSubdirList = 2 };

    // The name of the list set 0 refers to: "Default" (the main list) or a sub-folder's.
    std::string currentDirSet = "Default";

    ImgNode(const std::string& name, NodeMaster* master);

    void Render() override;
    void RegisterEvents() override;

    // Loads a PNG into the image texture; 1 when it loaded, else 0 (failures reported
    // through CheckLoad, the picture unchanged).
    int LoadNewImage(const std::string& path);
    // A non-empty list of error lines becomes one warning headed "IMG Not Loadable".
    void CheckLoad(const std::vector<std::string>& errors) const;
    // Rebuilds the choices of "Subdir Image List" ("Default", then every sub-folder list of
    // the image set by name) and sets it to "Default"; call after the image lists were
    // rebuilt (FileManager::MoveNonDefaultFiles), while set 0 refers to the main list.
    void ResetSettingFileList();
    // Rebuilds the image type's lists for both image nodes: drops them, scans them again (the
    // open performance's images may differ), moves the sub-folder images into their own
    // lists before any node selects from them, and resets "Subdir Image List". With `show`,
    // each node then shows its lists' entries: a file it showed stays where the new list still
    // holds it, else the list's first file is loaded. Without, the caller loads the nodes'
    // files itself (start-up: Node::InitDefaultFiles).
    static void RebuildLists(NodeMaster& nm, bool show);
    // Sets the int setting `index`, stored by text, to the first choice equal to `text` (0
    // when none is) and switches the list at once; returns the position set. Any other
    // setting is left alone and 0 is returned. Loads no image: the preset that chose the list
    // loads its own file from it next.
    int ChangeDirTo(int index, const std::string& text);
    // Points set 0 at the list chosen by "Subdir Image List" when it changed, and shows the
    // list's first file; a setting outside the choices counts as "Default".
    void CheckDirList();

    // The twelve functions.
    void Previous();
    void Next();
    void Random();
    void Last();
    void PreviousImg();
    void NextImg();
    void RandomImg();
    void LastImg();
    void PreviousShader();
    void NextShader();
    void RandomShader();
    void LastShader();

protected:
    void BindTextures() override;
    // A start picture that cannot be shown (at start-up, or at the first frame of a node
    // whose start was put off) gives way as a list switch's does: the first picture of the
    // list that shows stands in for it.
    void StartFileFailed(int set, const std::string& path) override;

private:
    // Points set 0 at the chosen list when the choice changed (under LAYOUT_MTX) and selects
    // its first file; with `show` that file is loaded too.
    void SwitchList(bool show);
    // Shows the first entry of `set` that loads, which becomes the node's entry; each one
    // before it that cannot be shown (too large, not a PNG) is reported by its loader with
    // its name and why. `tried`: a file that failed already (and was reported), passed
    // over. None that loads: the node has no entry there.
    void ShowFirstShowable(FileList* set, const std::string& tried = std::string());
    // On the main thread: steps the image list and loads the path (the selection stays on a
    // file that fails).
    void StepImageNow(Step step);
    // The quartet: the image step when "Rand/Walk Image" evaluated non-zero, then the shader
    // step when "Rand/Walk Shader" did.
    void StepAll(Step step);
    int EvaluatedInt(int index) const;
};
