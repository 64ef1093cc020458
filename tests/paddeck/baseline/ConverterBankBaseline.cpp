#include "paddeck/baseline/ConverterBankBaseline.h"

#include "engines/ITz48Engine.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48::baseline
{

#include "engines/reference/shadow/paddeck/EarlierConverterBankDefinitions.h"

} // namespace quillmarsh::tz48::baseline
