#include "mpvobject.h"
