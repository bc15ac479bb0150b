#include "systemtray.h"
