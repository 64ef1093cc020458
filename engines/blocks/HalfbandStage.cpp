/*
 * Instantiates both half-band stage sizes here, matching the header's extern declarations.
 */
#include "engines/blocks/HalfbandStage.h"

namespace quillmarsh::tz48
{

template class HalfbandStage<5, halfbandStage5Coefficients>;
template class HalfbandStage<3, halfbandStage3Coefficients>;

} // namespace quillmarsh::tz48
