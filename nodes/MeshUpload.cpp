#include "nodes/MeshUpload.h"

#include <algorithm>
#include <utility>

namespace {

// Floats per triangle in each of the six arrays.
constexpr std::size_t kFloatsPerTriangle[6] = {12, 6, 12, 24, 12, 24};

}  // namespace

MeshUpload::MeshUpload(ObjLoader::Result p) : parsed(std::move(p))
{
    triangleFloats = static_cast<int>(parsed.mesh.vertices.size());
    edgeFloats = static_cast<int>(parsed.mesh.lineVertices.size());
    const int triangles = triangleFloats / 12;
    for (int first = 0; first < triangles; first += kTrianglesPerChunk) {
        Chunk c;
        c.triangles = std::min(kTrianglesPerChunk, triangles - first);
        glGenBuffers(6, c.buffers);
        chunks.push_back(c);
    }
}

MeshUpload::~MeshUpload()
{
    if (GLContextIsCurrent())
        Delete(chunks);
}

void MeshUpload::Delete(std::vector<Chunk>& list)
{
    for (Chunk& c : list)
        glDeleteBuffers(6, c.buffers);
    list.clear();
}

std::vector<float>& MeshUpload::Array(int k)
{
    ObjMesh& m = parsed.mesh;
    std::vector<float>* arrays[6] = {&m.vertices,     &m.texCoords,     &m.normals,
                                     &m.lineVertices, &m.lineTexCoords, &m.lineNormals};
    return *arrays[k];
}

MeshUpload::State MeshUpload::Step(std::size_t budget)
{
    // Errors left by earlier work would be taken for an upload failure.
    for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
    }
    std::size_t spent = 0;
    while (array < 6) {
        if (chunk < static_cast<int>(chunks.size())) {
            const std::vector<float>& data = Array(array);
            const std::size_t per = kFloatsPerTriangle[array];
            const std::size_t offset = static_cast<std::size_t>(chunk) * kTrianglesPerChunk * per;
            const std::size_t floats = static_cast<std::size_t>(chunks[chunk].triangles) * per;
            if (spent > 0 && spent + floats * sizeof(float) > budget)
                break;  // the next frame's
            glBindBuffer(GL_ARRAY_BUFFER, chunks[chunk].buffers[array]);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(floats * sizeof(float)), data.data() + offset,
                         GL_DYNAMIC_DRAW);
            spent += floats * sizeof(float) + 1;  // an empty chunk array counts too
            if (glGetError() == GL_OUT_OF_MEMORY) {
                glBindBuffer(GL_ARRAY_BUFFER, 0);
                return State::OutOfMemory;
            }
            ++chunk;
        }
        if (chunk >= static_cast<int>(chunks.size())) {
            std::vector<float>().swap(Array(array));
            ++array;
            chunk = 0;
        }
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return array == 6 ? State::Done : State::Copying;
}

void MeshUpload::Release(std::vector<Chunk>& out, int& triangles, int& edges)
{
    out = std::move(chunks);
    chunks.clear();
    triangles = triangleFloats;
    edges = edgeFloats;
}
