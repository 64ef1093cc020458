#pragma once

// Stands in for the product header when the engines are built against the earlier algorithm.
#include "InputStageReference.h"

namespace quillmarsh::tz48
{
using InputStage = reference::InputStage;
} // namespace quillmarsh::tz48
