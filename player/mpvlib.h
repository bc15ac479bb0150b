#pragma once

namespace mpvlib {
// Starts loading libmpv on a worker thread. Call once, from the GUI thread,
// as soon as this process is known to be the primary instance.
void preloadAsync();
} // namespace mpvlib
