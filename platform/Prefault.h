// Memory a large array is about to be written into, mapped in one call.
//
// A freshly allocated array of many megabytes costs one page fault per page on its first
// write; on a virtual or slow processor those faults cost more than the work that writes
// the array. Prefault asks the kernel to map the pages of [data, data + bytes) writable in
// one go. It is advice only: where the kernel cannot do it, nothing changes and the pages
// fault in as usual.
//
// Any thread.
#pragma once

#include <cstddef>

void Prefault(void* data, std::size_t bytes);
