#include "mpvlib.h"

namespace mpvlib {
void preloadAsync() {}
} // namespace mpvlib
