// libmpg123 prints its own warnings on standard error ("Xing stream size off
// by more than 1%", "Cannot read next header, a one-frame stream?") unless a
// handle is told to be quiet, and libsndfile, which makes the handles for
// MP3 input, does not tell it. The tool reports every problem in its own
// one-line messages, so its executable defines mpg123_new: the dynamic
// linker looks in the executable first, so libsndfile's calls come here,
// and each handle is made by libmpg123's own function, then made quiet.
#include <dlfcn.h>

#include <mpg123.h>

extern "C" __attribute__((visibility("default"))) mpg123_handle* mpg123_new(const char* decoder, int* error)
{
    using NewHandle = mpg123_handle* (*)(const char*, int*);
    using SetParameter = int (*)(mpg123_handle*, enum mpg123_parms, long, double);
    static const auto make = reinterpret_cast<NewHandle>(dlsym(RTLD_NEXT, "mpg123_new"));
    static const auto set = reinterpret_cast<SetParameter>(dlsym(RTLD_NEXT, "mpg123_param2"));
    if (make == nullptr) {
        if (error != nullptr) {
            *error = MPG123_ERR;
        }
        return nullptr;
    }
    mpg123_handle* handle = make(decoder, error);
    if (handle != nullptr && set != nullptr) {
        set(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    }
    return handle;
}
