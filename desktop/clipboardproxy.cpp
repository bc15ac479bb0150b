#include "clipboardproxy.h"
