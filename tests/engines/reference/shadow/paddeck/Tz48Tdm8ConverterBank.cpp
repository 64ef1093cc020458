// Reference copy: the pad deck's converter bank as it stepped each voice on its own, before the
// voices' stages were stored and stepped lane by lane.

#include "paddeck/Tz48Tdm8ConverterBank.h"

#include "engines/ITz48Engine.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48
{

#include "EarlierConverterBankDefinitions.h"

} // namespace quillmarsh::tz48
