#pragma once

#include <functional>

namespace glimmora::platform {

// Queues fn to run on the main thread's event loop (a later turn, even when called from the main
// thread). Does nothing when there is no application object.
void runOnMain(std::function<void()> fn);

// Queues fn on the main thread after delayMs milliseconds.
void runOnMainAfter(int delayMs, std::function<void()> fn);

}  // namespace glimmora::platform
