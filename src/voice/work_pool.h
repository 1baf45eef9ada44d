#pragma once
// The process's one pool of worker threads for packing: a group's voices side by side, and the
// runs of sound of one long voice side by side, share it, so that neither leaves a core idle nor
// starts more threads than there are cores.
#include <cstddef>
#include <functional>

namespace korvis::voice {

// Runs task(0) .. task(count - 1), each once, on at most `threads` threads at a time (0: one per
// core), the calling thread among them; returns when every one has finished. Tasks may call
// ParallelFor themselves: a thread waiting for its own tasks helps only with such nested ones.
// Tasks must not throw.
void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& task);

// The number of threads ParallelFor uses at most: one per core.
unsigned PoolThreads();

}  // namespace korvis::voice
