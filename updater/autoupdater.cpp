#include "autoupdater.h"
