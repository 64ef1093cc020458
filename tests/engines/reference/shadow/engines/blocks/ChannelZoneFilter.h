#pragma once

// Stands in for the product header when the engines are built against the earlier algorithm.
#include "ChannelZoneFilterReference.h"

namespace quillmarsh::tz48
{
using ChannelZoneFilter = reference::ChannelZoneFilter;
} // namespace quillmarsh::tz48
