// Windows entry point. The stretcher is built and torn down by the C++
// runtime's static initialisation and exit list, so there is nothing to do here.
#ifdef _WIN32
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
#endif
