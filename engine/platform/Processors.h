#pragma once

namespace brindlemark {

// The number of processors this process may run on now (its CPU affinity mask where the OS has
// one), at least 1.
unsigned UsableProcessorCount();

}  // namespace brindlemark
