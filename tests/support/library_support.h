/* What tests of library files share: where the build tree keeps a library file, whether
 * the host loader still has it mapped, and its base in the system list. */
#ifndef TESTS_SUPPORT_LIBRARY_SUPPORT_H
#define TESTS_SUPPORT_LIBRARY_SUPPORT_H

#include <dlfcn.h>

#include <string>

#include <exec/exec.h>
#include <hostos/hostos.h>

/* The host path of a library file in the LIBS: folder. */
inline std::string LibraryPath(const char *name) { return std::string(HostGetAssign("LIBS")) + "/" + name; }

/* Whether the host loader still has the file mapped (asking does not load it). */
inline bool LibraryIsLoaded(const char *name)
{
    void *handle = dlopen(LibraryPath(name).c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

/* The base of that name in the system list, or NULL. */
inline struct Library *LibraryInSystemList(const char *name)
{
    Forbid();
    auto *found = reinterpret_cast<struct Library *>(FindName(&SysBase->LibList, name));
    Permit();
    return found;
}

#endif
