// One draw into a texture's framebuffer, for the nodes that draw their own geometry.
//
// Making it binds the framebuffer with a viewport of the texture's size. Leaving it unbinds
// the vertex buffer and the 2D texture the draw left bound, so the next pass starts from
// the state every pass expects, on every way out of the draw.
//
// Main thread only (the thread that holds the EGL context).
#pragma once

#include "core/GL.h"

class OutputPass {
public:
    explicit OutputPass(const GLTexture& target)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebufferId);
        glViewport(0, 0, target.width, target.height);
    }

    ~OutputPass()
    {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    OutputPass(const OutputPass&) = delete;
    OutputPass& operator=(const OutputPass&) = delete;
};
