/*
 * Feeds spectrum values to a shader by way of integer copies. CopyResults packs both result arrays
 * while holding the audio lock, and UploadTextures splits them into bytes after it is released, so
 * the texture uploads do not hold up the audio thread. Render sets the fall speed first, then
 * copies, uploads and draws.
 */
#include "nodes/FFTNode.h"

#include "graph/NodeMaster.h"
#include "hardware/PanelHardware.h"
#include "platform/Threads.h"

FFTNode::FFTNode(const std::string& name, NodeMaster* master) : MediaNode(name, master)
{
    // Neither data texture is a power of two in size: both clamp.
    CreateAdditionalTextures(1, 10, 6);
    texture[1].SetSampling(GL_NEAREST, GL_CLAMP_TO_EDGE);
    CreateAdditionalTextures(1, 720, 2);
    texture[2].SetSampling(GL_LINEAR, GL_CLAMP_TO_EDGE);
    std::lock_guard<std::recursive_mutex> g(paramsMtx);
    fParamsNames[kDecay] = "Decay";
}

uint32_t FFTNode::Pack(double v)
{
    if (!(v > 0))  // also NaN
        return 0;
    if (v > 1)
        v = 1;
    // For example, 0.5 gives 32767, stored as red 255 and green 127.
    return static_cast<uint32_t>(v * 65535.0);
}

float FFTNode::SpeedOf(float decay)
{
    double d = decay;
    if (!(d > 0))
        d = 0;
    if (d > 1)
        d = 1;
    // The result runs from 0.001 to 0.041, so the speed stays above zero even at decay 0; 0.5
    // gives 0.021.
    return static_cast<float>(d / 25.0 + 0.001);
}

void FFTNode::CopyResults()
{
    PanelHardware* hw = NM->HW;
    // Without hardware the arrays keep their earlier values, zeros at first, and are still
    // uploaded.
    if (!hw)
        return;
    // One lock spans both loops, so the two arrays come from the same state of the analysis.
    PiLockGuard audio(1);
    for (size_t i = 0; i < fft_buffer.size(); ++i)
        fft_buffer[i] = Pack(hw->fft_buffer[i]);
    for (size_t i = 0; i < fft_buffer2.size(); ++i)
        fft_buffer2[i] = Pack(hw->fft_buffer2[i]);
}

void FFTNode::UploadTextures()
{
    // Little-endian 32-bit values are the RGBA bytes (u mod 256, u div 256, 0, 0).
    static_assert(sizeof(uint32_t) == 4, "one texel per value");
    uint8_t bytes1[60 * 4];
    uint8_t bytes2[1440 * 4];
    auto put = [](uint8_t* out, uint32_t u) {
        out[0] = static_cast<uint8_t>(u & 0xFF);
        out[1] = static_cast<uint8_t>((u >> 8) & 0xFF);
        out[2] = static_cast<uint8_t>((u >> 16) & 0xFF);
        out[3] = static_cast<uint8_t>((u >> 24) & 0xFF);
    };
    for (size_t i = 0; i < fft_buffer.size(); ++i)
        put(bytes1 + 4 * i, fft_buffer[i]);
    for (size_t i = 0; i < fft_buffer2.size(); ++i)
        put(bytes2 + 4 * i, fft_buffer2[i]);
    texture[1].SetPixels(bytes1);
    texture[2].SetPixels(bytes2);
}

void FFTNode::Render()
{
    RenderInputs();
    if (renderFlag)
        return;
    GenerateLocalTime();
    GenerateLocalParams();
    // Used when the parameter list is too short to hold "Decay".
    float decay = 0.5f;
    {
        std::lock_guard<std::recursive_mutex> g(paramsMtx);
        if (static_cast<int>(local_fParams.size()) > kDecay)
            decay = local_fParams[kDecay];
    }
    if (NM->HW)
        NM->HW->speed = SpeedOf(decay);
    if (NM->previewAudioMode.load() == 0)
        CopyResults();
    UploadTextures();
    if (!programReady) {
        ClearOutput();
        renderFlag = 1;
        return;
    }
    BeginPass(texture[0].framebufferId, texture[0].width, texture[0].height);
    SetStandardUniforms(0.0f);
    BindTextures();
    DrawQuad();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    renderFlag = 1;
}

void FFTNode::BindTextures()
{
    BindPair(texture[1].id, texture[2].id);
}
