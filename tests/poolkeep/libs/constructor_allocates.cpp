/* A host object whose constructor allocates, like a library written in C++ whose static
 * objects allocate while the host loader maps it: it calls the test program's hook,
 * which does the allocating, with the host loader's lock held. */
#include <dlfcn.h>

namespace {

__attribute__((constructor)) void RunTheProgramsHook()
{
    using Hook = void (*)(void);
    if (auto hook = reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, "LoaderLockConstructorHook")))
        hook();
}

} // namespace
