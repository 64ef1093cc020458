#pragma once

// Stands in for the product header when the engines are built against the earlier algorithm.
#include "LadderDacTableReference.h"

namespace quillmarsh::tz48
{
using LadderDacTable = reference::LadderDacTable;
} // namespace quillmarsh::tz48
