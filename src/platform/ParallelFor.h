#pragma once

#include <functional>

namespace glimmora::platform {

// Runs fn(i) for every i in [0, count) on the calling thread and on helper threads, one per other
// core, and returns when all have run. The helpers are kept for the program's life and shared by all
// callers: a helper busy with another caller's work joins in when it can.
void parallelFor(int count, const std::function<void(int)>& fn);

// How many threads parallelFor runs work on at most, the calling thread included.
int parallelWidth();

}  // namespace glimmora::platform
