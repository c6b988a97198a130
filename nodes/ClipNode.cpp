/*
 * Copies at most one stored frame into texture 0 per render, and turns actions and setting changes
 * into a current clip, a play position or a new load. A selection sets only `currentClip` and
 * `resetPending`; a later Render takes both and moves the player. Actions that need clips test
 * `store.Loaded()` inside the job they queue, since a load may begin between the request and the
 * job. A reload keeps a fixed order: stop the loader, rescan the lists, empty the store, resize,
 * blacken, forget the remembered path, start the loader, whose end step selects a clip through
 * SelectAtEnd.
 */
#include "nodes/ClipNode.h"

#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "core/Utils.h"
#include "graph/NodeMaster.h"
#include "platform/Log.h"

#include <cctype>
#include <cstdlib>

ClipNode* GLB_CLIP_NODE = nullptr;

namespace {

// A whole decimal number with optional blanks around it; false for anything else.
bool ParseClipNumber(const std::string& text, int& out)
{
    // Blanks are trimmed from both ends first, so " 12 " gives 12, while "1 2", "-3" and an empty
    // text are refused and leave `out` untouched.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    size_t j = text.size();
    while (j > i && std::isspace(static_cast<unsigned char>(text[j - 1])))
        --j;
    // Six digits at most, leading zeros included, keep the value at 999999 or below, so `v` cannot
    // overflow.
    if (i == j || j - i > 6)
        return false;
    int v = 0;
    for (size_t k = i; k < j; ++k) {
        if (!std::isdigit(static_cast<unsigned char>(text[k])))
            return false;
        v = v * 10 + (text[k] - '0');
    }
    out = v;
    return true;
}

// The part of a path after its last '/' or '\'.
std::string ClipShortName(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

ClipNode::ClipNode(const std::string& name, NodeMaster* master) : MediaNode(name, master)
{
    GLB_CLIP_NODE = this;
    store.clipSkip = E ? E->SettingInt("CLIPSKIP", 1) : 1;
    store.ApplySize(ClipSize::FromSetting(E ? E->SettingList("CLIPSIZE") : std::string()));
    EventSystem* events = E;
    // The setting is looked up at each call instead of being fixed here, and the lambda holds the
    // event system's pointer, not the node.
    store.maxClipLen = [events] { return events ? events->SettingInt("MAXCLIPLEN", 0) : 0; };
    // Needs the width and height that ApplySize has just set.
    CreateClipTexture(store.width, store.height);
    {
        // "Control" is the speed (or the position in "Pos"); no shader names the parameters.
        std::lock_guard<std::recursive_mutex> lock(paramsMtx);
        fParamsNameMapping.clear();
        fParamsLockedNames.assign(fParamsLockedNames.size(), 1);
        if (!fParamsNames.empty())
            fParamsNames[0] = "Control";
    }

    // Settings() reads these values by position, so the order of the AddIParams calls must match
    // the Setting enum. In each On/Off pair "On" comes first and is therefore 0, which is why the
    // code tests these settings with == 0.
    int idx = AddIParams("Play Mode", nodeName);
    for (const char* label : {"->", "<-", "<->", "One ->", "One <-", "One <->", "Rnd Seg", "Wander", "Pos"})
        AddIParamsEnumSetting(idx, label);
    idx = AddIParams("Clear Clip (One Shot)", nodeName);
    AddIParamsEnumSetting(idx, "On");
    AddIParamsEnumSetting(idx, "Off");
    idx = AddIParams("Rand Segments", nodeName);
    AddIParamsEnumSettingRange(idx, 2, 100);
    idx = AddIParams("Rand Pos Quantized", nodeName);
    AddIParamsEnumSetting(idx, "On");
    AddIParamsEnumSetting(idx, "Off");
    idx = AddIParams("Wander Distance", nodeName);
    AddIParamsEnumSettingRange(idx, 1, 15);
    idx = AddIParams("Manual Step", nodeName);
    AddIParamsEnumSetting(idx, "On");
    AddIParamsEnumSetting(idx, "Off");

    fileTypeRegister["CLIP"] = [this](const std::string& path) { return SelectClip(path); };
    if (E)
        E->AddFunc("CLIPS_SystemChanged", [this] { SystemClipCallback(); }, 1);
}

ClipNode::~ClipNode()
{
    // The loader's end step calls SelectAtEnd on this node and writes its store, so the thread
    // must be finished while the node is still whole.
    loader.Stop();
    // A node built later has put itself in the pointer; destroying the earlier one must not clear
    // it.
    if (GLB_CLIP_NODE == this)
        GLB_CLIP_NODE = nullptr;
}

// ------------------------------------------------------------------------- texture

void ClipNode::CreateClipTexture(int w, int h)
{
    // Slot 0 is created once and then reused, so a change of size replaces the storage and keeps
    // the index.
    if (texture.empty())
        texture.emplace_back();
    GLTexture& t = texture[0];
    t.CreateRGB(w, h, GLB_BLACK_BUFFER);
    t.GenerateFrameBuffer(w, h);
    glBindTexture(GL_TEXTURE_2D, t.id);
    // GL's default minifying filter reads mipmaps, and none are made here; GL_NEAREST needs the
    // base level only.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    textureCount = static_cast<int>(texture.size());
}

void ClipNode::Upload(const void* pixels)
{
    GLTexture& t = texture[0];
    glBindTexture(GL_TEXTURE_2D, t.id);
    // GL reads width * height * 3 bytes from `pixels`, 230400 at 320 x 240, so callers must supply
    // at least that many. Both clip widths give rows of a multiple of 4 bytes (960 and 1920),
    // which suits GL's default unpack alignment.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t.width, t.height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void ClipNode::FillBlack()
{
    Upload(GLB_BLACK_BUFFER);
}

void ClipNode::ApplyClipSize()
{
    store.ApplySize(ClipSize::FromSetting(E ? E->SettingList("CLIPSIZE") : std::string()));
    // The texture is rebuilt only when the size really changed; otherwise its storage and image
    // stay.
    if (texture[0].width != store.width || texture[0].height != store.height)
        CreateClipTexture(store.width, store.height);
}

// ------------------------------------------------------------------------- render

ClipPlaySettings ClipNode::Settings() const
{
    std::lock_guard<std::recursive_mutex> lock(paramsMtx);
    ClipPlaySettings s;
    // A setting that has no local value yet reads as 0.
    auto setting = [this](int i) { return i < static_cast<int>(local_iParams.size()) ? local_iParams[i] : 0; };
    s.playMode = setting(kPlayMode);
    // The player branches on the mode, so a value outside the known modes falls back to plain
    // forward play.
    if (s.playMode < 0 || s.playMode >= kPlayModeCount)
        s.playMode = kPlayForward;
    s.clearClip = setting(kClearClip);
    s.randSegments = setting(kRandSegments);
    s.randQuantized = setting(kRandQuantized);
    s.wanderDistance = setting(kWanderDistance);
    s.manualStep = setting(kManualStep);
    s.control = local_fParams.empty() ? 0.5f : local_fParams[0];
    return s;
}

void ClipNode::Publish()
{
    const bool loaded = store.Loaded();
    const int clip = currentClip.load();
    shownFrames = loaded ? store.FramesOf(clip) : 0;
    // The bounds test protects the index into `frameCounter`, which has a place for kMaxClips
    // clips.
    shownPosition = loaded && clip >= 0 && clip < kMaxClips ? player.frameCounter[clip] : 0.0f;
}

void ClipNode::Render()
{
    RenderInputs();
    // Further calls end here until the flag is cleared, so the play position moves once however
    // many times the node is asked to render.
    if (renderFlag)
        return;
    renderFlag = 1;
    // While a load runs the store is the loader's: the texture keeps its last image.
    if (!store.Loaded())
        return;
    GenerateLocalParams();
    const ClipPlaySettings s = Settings();
    // Read once, so the frame count, the reset and the upload all concern the same clip even if a
    // selection arrives meanwhile.
    const int clip = currentClip.load();
    const int frames = store.FramesOf(clip);
    if (frames == 0) {
        // A step asked for while the clip has no frames is dropped, so it cannot move a clip
        // selected later.
        player.step = 0;
        Publish();
        return;
    }
    // Selections may come from the loader thread and only raise this flag; the position is reset
    // here, where the frame count and play mode are known.
    if (resetPending.exchange(0))
        player.ResetClipPlayback(clip, frames, s.playMode);
    const ClipShow show = player.Advance(clip, frames, s);
    if (show.kind == ClipShow::Frame) {
        const tdFrame& f = store.clips[clip][show.frame];
        // A frame of another size would make GL read past its data, so it is skipped and the
        // texture keeps its image.
        if (texture[0].width == store.width && texture[0].height == store.height &&
            f.size == store.width * store.height * 3)
            Upload(f.data);
    } else if (show.kind == ClipShow::Black) {
        FillBlack();
    }
    Publish();
}

// ------------------------------------------------------------------------- functions

void ClipNode::RegisterEvents()
{
    if (!E)
        return;
    static const ActionRow<ClipNode> rows[] = {
        {"_Previous", "Prev", "Previous Clip", &ClipNode::Previous},
        {"_Next", "Next", "Next Clip", &ClipNode::Next},
        {"_Random", "Rand", "Random Clip", &ClipNode::Random},
        {"_Last", "Last", "Last Clip", &ClipNode::Last},
        {"_RandP", "RandP", "Random Clip Position", &ClipNode::RandomPosition},
        {"_Trigger", "Trig", "Reset / Trigger Clip", &ClipNode::Trigger},
        {"_Step", "Step", "Step", &ClipNode::Step},
    };
    RegisterActions(this, rows);
    // Labels count from 1 and arguments from 0: "Clip1" runs the load function with 0, the index
    // LoadClip expects.
    for (int i = 0; i < kMaxClips; ++i)
        addEventFunc(nodeName, "ACTIONS", "Clip" + std::to_string(i + 1), nodeName + "_Load " + std::to_string(i),
                     "Load Clip " + std::to_string(i + 1));
    E->AddFunc1Arg(nodeName + "_Load", [this](const std::string& n) { LoadClip(n); }, 0);
    addEventFunc(nodeName, "STATES", "RevDir", nodeName + "_RevDir", "Reverse");
    E->AddFunc1Arg(nodeName + "_RevDir", [this](const std::string& v) { RevDir(v); }, 0);
}

void ClipNode::StepList(std::string (FileList::*step)(const std::string&))
{
    NM->RunOnMain([this, step] {
        FileList* list = ClipList();
        if (!list || !store.Loaded())
            return;
        // The list yields a path, not an index; SelectClip finds the clip through the store's path
        // map and warns if that file gave none.
        SelectClip((list->*step)(nodeName));
    });
}

void ClipNode::Previous() { StepList(&FileList::GetPrevFile); }
void ClipNode::Next() { StepList(&FileList::GetNextFile); }
void ClipNode::Random() { StepList(&FileList::GetRandomFile); }
void ClipNode::Last() { StepList(&FileList::GetLastFile); }

// Runs `act` on the main thread with the current clip and its frame count, once the clips
// are loaded and the clip has frames; a reset still pending is dropped.
void ClipNode::WithCurrentClip(std::function<void(int clip, int frames)> act)
{
    NM->RunOnMain([this, act = std::move(act)] {
        if (!store.Loaded())
            return;
        const int clip = currentClip.load();
        const int frames = store.FramesOf(clip);
        if (frames == 0)
            return;
        // Left set, the flag would make the next Render reset the position that `act` is about to
        // choose.
        resetPending = 0;
        act(clip, frames);
    });
}

void ClipNode::RandomPosition()
{
    WithCurrentClip([this](int clip, int frames) { player.RandomPosition(clip, frames, Settings()); });
}

void ClipNode::Trigger()
{
    WithCurrentClip([this](int clip, int frames) { player.Trigger(clip, frames, Settings().playMode); });
}

void ClipNode::Step()
{
    // With Manual Step off the flag is cleared, so a press made then does not fire once the
    // setting is switched on.
    NM->RunOnMain([this] { player.step = Settings().manualStep == 0 ? 1 : 0; });
}

void ClipNode::RevDir(const std::string& state)
{
    // Written without a queued job because `reverse` is atomic. Any text other than "1" means
    // forward.
    player.reverse = state == "1" ? 1 : 0;
}

void ClipNode::LoadClip(const std::string& number)
{
    int n = 0;
    if (!ParseClipNumber(number, n))
        return;
    NM->RunOnMain([this, n] {
        // Only the upper bound needs a test: ParseClipNumber refuses a minus sign, so `n` is never
        // negative.
        if (!store.Loaded() || n >= store.clipCount.load())
            return;
        // Moves the list's own current file along, so that Next and Previous step from this clip.
        if (FileList* list = ClipList()) {
            std::lock_guard<std::recursive_mutex> lock(list->mtx);
            if (n < static_cast<int>(list->fileList.size()))
                list->SetCurrentFile(nodeName, n);
        }
        currentClip = n;
        resetPending = 1;
    });
}

// ------------------------------------------------------------------------- the store

int ClipNode::SelectLocked(const std::string& path, std::string& holder)
{
    // Returns 1 when the path has a clip. Otherwise the path is kept in `holder` and 0 returned.
    // An empty path stands for the first file of the list; with no list or an empty one nothing
    // changes.
    if (!path.empty()) {
        auto it = store.clipReference.find(path);
        if (it != store.clipReference.end()) {
            currentClip = it->second;
            resetPending = 1;
            return 1;
        }
    } else {
        FileList* list = ClipList();
        if (!list)
            return 0;
        std::string first;
        {
            std::lock_guard<std::recursive_mutex> lock(list->mtx);
            if (list->fileList.empty())
                return 0;
            first = list->GetFirstFile(nodeName);
        }
        // Stored before the lookup, so SelectAtEnd can pass the real file name to the list even
        // when the lookup succeeds.
        holder = first;
        return SelectLocked(first, holder);
    }
    holder = path;
    // With no clips at all every path would be missing, so the warning is kept for a store that
    // has some.
    if (store.clipCount.load() > 0)
        NM->Warn({"Not found", nodeName + " : " + ClipShortName(path)});
    return 0;
}

int ClipNode::SelectClip(const std::string& path)
{
    std::lock_guard<std::mutex> lock(store.holderMtx);
    if (!store.Loaded()) {
        // Selected when the load ends.
        store.firstClipNameHolder = path;
        return 0;
    }
    return SelectLocked(path, store.firstClipNameHolder);
}

void ClipNode::SelectAtEnd(std::string& holder)
{
    // SelectLocked writes to `holder` while it still uses `path`, so the two must not be the same
    // string.
    const std::string path = holder;
    SelectLocked(path, holder);
    if (FileList* list = ClipList())
        list->SetCurrentFile(nodeName, holder);
}

void ClipNode::ResetClipSystem()
{
    // Must come first: Reset frees frames that a running loader would still be writing.
    loader.Stop();
    store.Reset();
    currentClip = 0;
    resetPending = 0;
    player.ResetFlags();
    Publish();
}

void ClipNode::InitiateClipsLoad()
{
    FileList* list = ClipList();
    if (!list) {
        // SystemClipCallback takes INIT and LOADING for a load in progress, so a load that cannot
        // start must not leave either behind.
        store.state = NONE;
        return;
    }
    ClipLoader::Job job;
    job.store = &store;
    job.list = list;
    job.nodeName = nodeName;
    job.selectAtEnd = [this](std::string& holder) { SelectAtEnd(holder); };
    loader.Start(job);
}

void ClipNode::ReloadClips()
{
    loader.Stop();  // before any list or frame is freed
    const bool on = E && E->SettingBool("CLIPSON");
    if (on && NM->FM) {
        NM->FM->ClearFileLists(nodeTypeName);
        NM->FM->LoadNodeFileSets(nodeFiles);
    }
    ResetClipSystem();
    // Resized while the store is empty and no loader runs, so frames of two sizes never mix.
    ApplyClipSize();
    // Render leaves the texture alone until the store is loaded, so this black stays visible
    // during the load.
    FillBlack();
    if (on) {
        SelectClip(std::string());  // clears the remembered path: a load is due
        InitiateClipsLoad();
    } else {
        if (FileList* list = ClipList()) {
            std::lock_guard<std::recursive_mutex> lock(list->mtx);
            list->fileList.clear();
            list->BuildJumpIndex();
        }
        store.state = NONE;
    }
}

void ClipNode::SystemClipCallback()
{
    const int state = store.state.load();
    if (state == INIT || state == LOADING) {
        // One load at a time. Switching clips off now would leave a load without its list;
        // the switch goes back on, in the user's settings file as well.
        if (E && !E->SettingBool("CLIPSON")) {
            E->SetSettingBool("CLIPSON", true);
            const std::string path = NM->FM ? NM->FM->GetConfigFullPath("user_settings") : std::string();
            if (!FileManager::IsMissingPath(path))
                E->SaveUserSystemSettings(path);
            NM->Warn({"Not while CLIPS loading!"});
        }
        return;
    }
    // The rescan replaces the clip set, which the menu reads under LAYOUT_MTX.
    NM->RunOnMain([this] {
        NodeMaster::LayoutLock layout(*NM);
        ReloadClips();
    });
}

std::vector<std::vector<std::string>> ClipNode::TakeClipErrors()
{
    std::vector<std::vector<std::string>> out;
    // The flag is taken before the counters, so a problem reported after this point raises it
    // again for the next call.
    if (!store.checkClipErrors.exchange(0))
        return out;
    // Each file of the wrong resolution has a warning of its own, naming it and both sizes.
    store.badSize.exchange(0);
    if (const int n = store.badColors.exchange(0))
        out.push_back({"", Format("%d Video(s)", n), "Wrong Color Format"});
    for (const ClipStore::Problem& p : store.TakeProblems())
        out.push_back({p.title, p.file, p.why});
    return out;
}

bool ClipNode::ClipErrorsWaiting() const
{
    return store.checkClipErrors.load() != 0;
}
