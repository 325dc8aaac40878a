#pragma once
// The controller's Lock: the annotated util Mutex, handed to the link and the web side with its
// type so clang's -Wthread-safety follows it across the core's edge.

#include "util/thread_annotations.h"

namespace ab {

using ControllerMutex = Mutex;
using ControllerLockGuard = MutexLock;

}  // namespace ab
