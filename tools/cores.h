// The processors a tool may spread its work over.
#pragma once

namespace orvo::tools {

// The processors this process may run on (its CPU affinity: a container or taskset may
// allow fewer than the machine has), at least 1.
unsigned usable_cores();

}  // namespace orvo::tools
