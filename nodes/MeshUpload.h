// The upload of a parsed mesh into GL buffers, spread over frames so a large object never
// holds up one frame: the mesh goes into chunks of at most kTrianglesPerChunk triangles,
// each chunk with its own six buffers, and one Step copies the whole chunk arrays that fit in
// its byte budget. The edge arrays are made from the corners one chunk at a time
// (ObjMesh::EdgeEnds). No single allocation or copy is larger than one chunk's edge array,
// and the node keeps drawing its previous chunks until the new ones are all there. Each
// parsed array goes back to the loader as soon as the buffers made from it are whole, and
// the loader's thread frees it: unmapping tens of megabytes is no frame's work either.
//
// Main thread only (GL). The buffers belong to the upload until Release hands them over;
// an upload dropped half-way deletes them.
#pragma once

#include "core/GL.h"
#include "nodes/ObjLoader.h"

#include <cstddef>
#include <vector>

class MeshUpload {
public:
    // Triangles per chunk: its edge positions take 1.5 MB.
    static constexpr int kTrianglesPerChunk = 16384;

    // One chunk's six buffers (triangles: positions, texture coordinates, normals; then the
    // edges alike) and the triangles it holds.
    struct Chunk {
        GLuint buffers[6] = {};
        int triangles = 0;
    };

    enum class State { Copying, Done, OutOfMemory };

    // `freer` frees the arrays the upload is done with (also those left when it is dropped).
    MeshUpload(ObjLoader::Result parsed, ObjLoader& freer);
    ~MeshUpload();
    MeshUpload(const MeshUpload&) = delete;
    MeshUpload& operator=(const MeshUpload&) = delete;

    // Copies the chunk arrays that fit in `budget` bytes (at least one).
    State Step(std::size_t budget);
    // The bytes the last Step handed to GL.
    std::size_t StepBytes() const { return stepBytes; }
    const std::string& Path() const { return parsed.path; }
    // Once Done: the chunks and the two position float counts; the upload keeps no buffer.
    void Release(std::vector<Chunk>& out, int& triangleFloats, int& edgeFloats);

    // Deletes the buffers of `chunks` and empties it.
    static void Delete(std::vector<Chunk>& chunks);

private:
    ObjLoader::Result parsed;
    ObjLoader& freer;
    std::vector<Chunk> chunks;
    std::size_t stepBytes = 0;
    int array = 0;   // the array being copied
    int chunk = 0;   // its next chunk
    int triangleFloats = 0;
    int edgeFloats = 0;

    std::vector<float> edges;  // one chunk's edge array, made from the corners
    // The corner array buffer k is made from (k and k + 3 share one).
    std::vector<float>& Corners(int k);
};
