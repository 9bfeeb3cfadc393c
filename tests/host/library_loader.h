/*
 * Loading the library at run time as players do: dlopen on Linux,
 * LoadLibrary on Windows. Symbols are copied into function pointers with
 * memcpy, since ISO C has no cast from an object pointer to a function
 * pointer.
 */
#ifndef LENTAVO_LIBRARY_LOADER_H
#define LENTAVO_LIBRARY_LOADER_H

#include <string.h>

#ifdef _WIN32
#  include <windows.h>
typedef HMODULE Library;
static Library OpenLibrary(const char* path)
{
    return LoadLibraryA(path);
}
static void CloseLibrary(Library lib)
{
    FreeLibrary(lib);
}
static void FindSymbol(Library lib, const char* name, void* fn)
{
    FARPROC p = GetProcAddress(lib, name);
    memcpy(fn, &p, sizeof p);
}
#else
#  include <dlfcn.h>
typedef void* Library;
static Library OpenLibrary(const char* path)
{
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
static void CloseLibrary(Library lib)
{
    dlclose(lib);
}
static void FindSymbol(Library lib, const char* name, void* fn)
{
    void* p = dlsym(lib, name);
    memcpy(fn, &p, sizeof p);
}
#endif

#endif /* LENTAVO_LIBRARY_LOADER_H */
