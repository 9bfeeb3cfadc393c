// Opens libsndfile on a descriptor of its own.
//
// libsndfile 1.2 closes the descriptor when sf_open_fd fails, even when told
// not to; in batch mode another thread may by then have opened a file under
// the same number, which a second close would take from it. libsndfile
// therefore always gets a duplicate, which it owns and closes itself.
#pragma once

#include <fcntl.h>

#include <sndfile.h>

inline SNDFILE* OpenSndfileOnDuplicate(int fd, int mode, SF_INFO* info)
{
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) {
        return nullptr;
    }
    return sf_open_fd(own, mode, info, SF_TRUE);
}
