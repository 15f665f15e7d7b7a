#pragma once
// The 2D caller's work buffers: vectors whose growth leaves new entries
// unwritten (see common/work_vector.h).

#include "common/work_vector.h"

namespace Basecall2D {

using Common::WorkAllocator;
using Common::WorkVector;

}  // namespace Basecall2D
