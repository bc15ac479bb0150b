#include "screensaver.h"
