/*
 * Copies a mesh's corner arrays, and edge arrays derived from them, into GL buffers a limited
 * number of bytes at a time. The constructor only names the buffers; Step fills them, keeping its
 * place in array and chunk between calls, so every chunk has its positions before the first gets
 * texture coordinates. Release belongs after Done, as earlier some buffers are still unfilled.
 */
#include "nodes/MeshUpload.h"

#include <algorithm>
#include <utility>

namespace {

// Floats per triangle in each of the six arrays.
constexpr std::size_t kFloatsPerTriangle[6] = {12, 6, 12, 24, 12, 24};

}  // namespace

MeshUpload::MeshUpload(ObjLoader::Result p, ObjLoader& f) : parsed(std::move(p)), freer(f)
{
    triangleFloats = static_cast<int>(parsed.mesh.vertices.size());
    edgeFloats = 2 * triangleFloats;
    // Twelve floats make one triangle: 480,000 floats are 40,000 triangles, in chunks of 16,384,
    // 16,384 and 7,232.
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
    // An array that Step already handed over has been moved from, and Discard ignores one without
    // capacity.
    for (int k = 0; k < 3; ++k)
        freer.Discard(std::move(Corners(k)));
    freer.Discard(std::move(edges));
    if (GLContextIsCurrent())
        Delete(chunks);
}

void MeshUpload::Delete(std::vector<Chunk>& list)
{
    for (Chunk& c : list)
        glDeleteBuffers(6, c.buffers);
    list.clear();
}

std::vector<float>& MeshUpload::Corners(int k)
{
    ObjMesh& m = parsed.mesh;
    std::vector<float>* arrays[3] = {&m.vertices, &m.texCoords, &m.normals};
    return *arrays[k % 3];
}

MeshUpload::State MeshUpload::Step(std::size_t budget)
{
    // Errors left by earlier work would be taken for an upload failure.
    for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
    }
    // Floats per corner: three corners of 4 make 12 per triangle, three edges with two ends each
    // make 24.
    static const int kWidth[3] = {4, 2, 4};
    std::size_t spent = 0;
    stepBytes = 0;
    while (array < 6) {
        if (chunk < static_cast<int>(chunks.size())) {
            const std::size_t per = kFloatsPerTriangle[array];
            const std::size_t first = static_cast<std::size_t>(chunk) * kTrianglesPerChunk;
            const std::size_t triangles = static_cast<std::size_t>(chunks[chunk].triangles);
            const std::size_t bytes = triangles * per * sizeof(float);
            // The first copy goes ahead whatever its size, so a small budget cannot stall the
            // upload. With a budget of 1,000,000, one full position array (786,432 bytes) is
            // copied and the next waits.
            if (spent > 0 && spent + bytes > budget)
                break;  // the next frame's
            const float* data = Corners(array).data() + first * per;
            if (array >= 3) {
                // The edges, made from the corners for this chunk only.
                ObjMesh::EdgeEnds(Corners(array), kWidth[array - 3], first, triangles, edges);
                data = edges.data();
            }
            glBindBuffer(GL_ARRAY_BUFFER, chunks[chunk].buffers[array]);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_DYNAMIC_DRAW);
            stepBytes += bytes;
            spent += bytes + 1;  // an empty chunk array counts too
            if (glGetError() == GL_OUT_OF_MEMORY) {
                glBindBuffer(GL_ARRAY_BUFFER, 0);
                return State::OutOfMemory;
            }
            ++chunk;
        }
        if (chunk >= static_cast<int>(chunks.size())) {
            // A corner array is done with once its edges are uploaded too.
            if (array >= 3)
                freer.Discard(std::move(Corners(array)));
            ++array;
            chunk = 0;
        }
    }
    if (array == 6)
        freer.Discard(std::move(edges));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return array == 6 ? State::Done : State::Copying;
}

void MeshUpload::Release(std::vector<Chunk>& out, int& triangles, int& edges)
{
    // Buffers that out still names are not deleted here; the caller must have dealt with them.
    out = std::move(chunks);
    // The empty list leaves the destructor no buffers to delete.
    chunks.clear();
    triangles = triangleFloats;
    edges = edgeFloats;
}
