#pragma once

#include <QObject>
#include <functional>

namespace glimmora::platform {

// Queues fn to run on a later turn of the main thread's event loop, even when called from the main
// thread. With a context object, fn runs in that object's thread and is dropped if the object is gone
// by then. Does nothing when there is no application object.
void runOnMain(std::function<void()> fn, QObject* context = nullptr);

}  // namespace glimmora::platform
