// Relaxed atomic access to a modulation cell (one 32-bit value) shared between threads: a
// reader sees either the old or the new value, and the race detector stays quiet.
#pragma once

// Relaxed atomic access to a modulation cell shared between threads.
inline float CellLoad(const float* cell)
{
    float v;
    __atomic_load(cell, &v, __ATOMIC_RELAXED);
    return v;
}
inline void CellStore(float* cell, float v) { __atomic_store(cell, &v, __ATOMIC_RELAXED); }
inline int CellLoad(const int* cell) { return __atomic_load_n(cell, __ATOMIC_RELAXED); }
inline void CellStore(int* cell, int v) { __atomic_store_n(cell, v, __ATOMIC_RELAXED); }
