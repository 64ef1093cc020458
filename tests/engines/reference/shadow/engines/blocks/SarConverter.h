#pragma once

// Stands in for the product header when the engines are built against the earlier algorithm.
#include "SarConverterReference.h"

namespace quillmarsh::tz48
{
using SarConverter = reference::SarConverter;
} // namespace quillmarsh::tz48
