/*
 * Raises the soft open-file limit to the hard limit and works out how many HTTP connections fit
 * beside a fixed reserve.
 */
#include "core/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace ab {

uint64_t RaiseDescriptorLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  if (r.rlim_cur < r.rlim_max) {
    rlimit raised = r;
    raised.rlim_cur = r.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
  }
  return r.rlim_cur == RLIM_INFINITY ? 0 : static_cast<uint64_t>(r.rlim_cur);
}

int32_t HttpConnectionCap(uint64_t descriptor_limit, int32_t wanted) {
  if (descriptor_limit == 0) return wanted;
  // Below twice the reserve, half of what there is.
  uint64_t share = descriptor_limit >= 2 * kReservedDescriptors
                       ? descriptor_limit - kReservedDescriptors
                       : descriptor_limit / 2;
  // Example: limit 1024 and wanted 5000 give 896; limit 200 gives 100; wanted 0 still gives 1.
  return static_cast<int32_t>(
      std::max<uint64_t>(1, std::min<uint64_t>(share, static_cast<uint64_t>(wanted))));
}

}  // namespace ab
