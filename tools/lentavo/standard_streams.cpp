/*
 * Fills closed descriptors 0 to 2 with /dev/null and remembers which they were.
 */
#include "standard_streams.h"

#include <fcntl.h>

#include <cerrno>

namespace standard_streams {
namespace {

bool g_closed[3] = {false, false, false};

}  // namespace

void Guard()
{
    // Ascending order matters: everything below fd is already open by then.
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            g_closed[fd] = true;
            // The lowest free number: this one.
            open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
}

bool WasClosed(int fd)
{
    return fd >= 0 && fd < 3 && g_closed[fd];
}

}  // namespace standard_streams
