#include "nodes/CompanionNode.h"

#include "core/Globals.h"
#include "graph/NodeMaster.h"
#include "platform/Paths.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex& ClockMutex()
{
    static std::mutex m;
    return m;
}
std::function<CompanionNode::TimePoint()>& ClockFunction()
{
    static std::function<CompanionNode::TimePoint()> f;
    return f;
}
std::atomic<bool>& Lockstep()
{
    static std::atomic<bool> on{false};
    return on;
}

}  // namespace

void CompanionNode::SetClock(std::function<TimePoint()> clock)
{
    std::lock_guard<std::mutex> lock(ClockMutex());
    ClockFunction() = std::move(clock);
}

CompanionNode::TimePoint CompanionNode::Now()
{
    std::lock_guard<std::mutex> lock(ClockMutex());
    return ClockFunction() ? ClockFunction()() : std::chrono::steady_clock::now();
}

void CompanionNode::SetLockstep(bool on)
{
    Lockstep() = on;
}

CompanionNode::CompanionNode(const std::string& name, NodeMaster* master, int fixedKey, const std::string& companion,
                             int acks)
    : MediaNode(name, master), acks(acks)
{
    ResetOutputTexture(kIpcWidth, kIpcHeight);
    channel = std::make_unique<CompanionChannel>(CompanionChannel::KeyFor(fixedKey), PATHS().base + "/" + companion);
    dataObj = channel->Block();
}

CompanionNode::~CompanionNode()
{
    running = 0;
}

// =========================================================================== helpers

bool CompanionNode::PutPath(char (&field)[kIpcPathSize], const std::string& text)
{
    if (text.size() > kMaxPath || text.find('\0') != std::string::npos)
        return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

std::string CompanionNode::ShortName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CompanionNode::ProgramName(const std::string& path)
{
    const std::string name = ShortName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

void CompanionNode::GiveProgram(const std::string& path)
{
    PutPath(dataObj->prog_path, path);
    dataObj->loadNewProg = 1;
    givenProgram = path;
}

std::string CompanionNode::BlamedProgram() const
{
    if (givenProgram.empty() && acksLeft > 0)
        return WaitingProgram();
    return givenProgram;
}

// =========================================================================== starting

void CompanionNode::StartSubprocess()
{
    channel->Start();
    acksLeft = acks;
    startedAt = Now();
    givenAt = startedAt;
    filter_buf.fill(0);
    fbptr = 0;
    givenProgram.clear();
    OnStart();
}

bool CompanionNode::CollectAcknowledgement(int waitMs)
{
    while (acksLeft > 0) {
        int wait = 0;
        if (waitMs > 0) {
            // With the time used up an answer that is already there is still taken: a node
            // first rendered long after its start finds its companion's answer waiting.
            const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(Now() - startedAt).count();
            wait = static_cast<int>(std::max<long long>(waitMs - used, 0));
        }
        const bool got = acksLeft == acks ? channel->Take(wait) : channel->TakeExtra(wait);
        if (!got)
            return false;
        --acksLeft;
    }
    return true;
}

void CompanionNode::Failure()
{
    Warn(FailureLines());
    failedProgram = givenProgram;
    failedProgramDetected = 1;
    if (running) {
        StartSubprocess();
        restartPending = true;
    }
}

bool CompanionNode::WaitForSMAccess()
{
    // A frame never waits for a companion that may hang: the picture it drew last stays and
    // the 3 s run on across frames.
    int wait = 0;
    if (Lockstep()) {
        const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(Now() - givenAt).count();
        wait = static_cast<int>(std::max<long long>(kTimeoutMs - used, 1));
    }
    if (channel->Take(wait))
        return true;
    if (Now() - givenAt >= std::chrono::milliseconds(kTimeoutMs))
        Failure();
    return false;
}

void CompanionNode::GiveSMAccess()
{
    const bool held = channel->HoldsBlock();
    channel->Give();
    if (held)
        givenAt = Now();
}

// Called by the node classes at the end of their construction (the failure lines and the
// acknowledgement steps are theirs). Nothing waits here: a companion that starts slowly or
// hangs must not hold up the video at a node-set switch; Render polls for its answer.
void CompanionNode::Begin()
{
    running = 1;
    StartSubprocess();
}

// =========================================================================== the exchange

void CompanionNode::Render()
{
    RenderInputs();
    if (renderFlag)
        return;
    renderFlag = 1;
    channel->Poll();
    if (acksLeft > 0) {
        // In lockstep the frame waits for the answer, bounded by what is left of the 3 s.
        if (!CollectAcknowledgement(Lockstep() ? kTimeoutMs : 0)) {
            if (Now() - startedAt >= std::chrono::milliseconds(kTimeoutMs))
                Failure();
            FollowSettings();
            return;
        }
        const bool restart = restartPending;
        restartPending = false;
        dataObj->handshake = 1;
        OnAcknowledged(restart);
    }
    // A failed node has no exchange, but finishes the rounds it handed over (the fonts a
    // restarted text companion gets).
    if ((failedProgramDetected && !HandingOver()) || !WaitForSMAccess()) {
        FollowSettings();
        return;
    }
    // The errors of the round that just came back, before this hold's commands replace the
    // names they refer to (a program or text chosen meanwhile).
    if (!failedProgramDetected)
        ReportErrors();
    // A hand-over in several rounds gives the block away: the frame goes on without an
    // exchange (in lockstep the rounds run in this frame).
    while (!ApplyPending()) {
        if (!Lockstep() || !WaitForSMAccess()) {
            FollowSettings();
            return;
        }
    }
    if (failedProgramDetected) {
        // Frozen, holding the block: commands are written at once until a program load.
        FollowSettings();
        return;
    }
    Upload();
    FollowSettings();
    StepNotes();
    Smooth();
    CopyParameterNames();
    dataObj->iTime = local_iTime;
    dataObj->fTime = local_fTime;
    dataObj->GLBTimeMod = GLBTimeMod;
    WriteModes();
    dataObj->handshake = 1;
    GiveSMAccess();
}

void CompanionNode::Upload()
{
    GLTexture& t = texture[0];
    if (t.width != kIpcWidth || t.height != kIpcHeight)
        return;
    glBindTexture(GL_TEXTURE_2D, t.id);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kIpcWidth, kIpcHeight, GL_RGBA, GL_UNSIGNED_BYTE, dataObj->surfData);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void CompanionNode::FollowSettings()
{
    GenerateLocalTime();
    GenerateLocalParams();
}

void CompanionNode::Smooth()
{
    float values[3] = {0, 0, 0};
    {
        std::lock_guard<std::recursive_mutex> g(paramsMtx);
        for (int i = 0; i < 3 && i < static_cast<int>(local_fParams.size()); ++i)
            values[i] = local_fParams[i];
    }
    for (int i = 0; i < 3; ++i)
        filter_buf[i * 5 + fbptr] = static_cast<int>(static_cast<double>(values[i]) * 1000.0);
    fbptr = fbptr >= 4 ? 0 : fbptr + 1;
    for (int i = 0; i < 3; ++i) {
        int sum = 0;
        for (int k = 0; k < 5; ++k)
            sum += filter_buf[i * 5 + k];
        const int average = sum / 5;
        const int current = static_cast<int>(static_cast<double>(dataObj->fParams[i]) * 1000.0);
        // A dead band of 1 absorbs the truncation of a value already stored.
        if (std::abs(average - current) > 1)
            dataObj->fParams[i] = static_cast<float>(average) / 1000.0f;
    }
}

void CompanionNode::CopyParameterNames()
{
    if (dataObj->loadNewFparamText != 1)
        return;
    dataObj->loadNewFparamText = 0;
    std::lock_guard<std::recursive_mutex> g(paramsMtx);
    for (int i = 0; i < 3 && i < static_cast<int>(fParamsNames.size()); ++i)
        fParamsNames[i] = Str(dataObj->fParamsNames[i]);
}
