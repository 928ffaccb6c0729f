/* Assigns: volume names ("LIBS", "ENV", "Fonts", "PROGDIR") standing for host folders,
 * and the mapping of "VOLUME:path" names onto host paths.
 *
 * A name never reaches outside its assign's folder: an absolute path after the volume
 * is refused, and so is anything whose real path (symbolic links and ".." resolved)
 * lies outside the real path of the folder. */
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <list>
#include <utility>

#include <utility/utility.h>

#include "internal.h"

namespace {

struct Assigns {
    std::mutex lock;
    /* Name without the colon, and folder. A list, so a folder string handed out by
     * HostGetAssign stays where it is until that volume is set or removed again. */
    std::list<std::pair<std::string, std::string>> volumes;

    std::list<std::pair<std::string, std::string>>::iterator Find(const std::string &volume)
    {
        for (auto entry = volumes.begin(); entry != volumes.end(); ++entry)
            if (Stricmp(entry->first.c_str(), volume.c_str()) == 0)
                return entry;
        return volumes.end();
    }
};

Immortal<Assigns> allAssigns HOSTOS_EARLY;

Assigns &AllAssigns() { return *allAssigns; }

std::string ProgramFolder()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    std::string program(path, (size_t)length);
    size_t slash = program.rfind('/');
    return slash == 0 ? "/" : program.substr(0, slash);
}

bool IsFolder(const std::string &path) { return access(path.c_str(), X_OK) == 0; }

std::string FromEnvironment(const char *variable, const std::string &fallback)
{
    const char *value = getenv(variable);
    return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

bool RealPath(const std::string &path, std::string *resolved)
{
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr)
        return false;
    *resolved = buffer;
    return true;
}

bool Inside(const std::string &root, const std::string &path)
{
    if (path == root)
        return true;
    std::string prefix = root == "/" ? root : root + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

void StartAssigns(void)
{
    std::string program = ProgramFolder();
    std::string besideLibs = program + "/libs";
    HostSetAssign("LIBS", FromEnvironment("HOSTOS_LIBS", IsFolder(besideLibs) ? besideLibs : HOSTOS_BUILD_LIBS_DIR)
                              .c_str());
    HostSetAssign("ENV", FromEnvironment("HOSTOS_ENV", program + "/env").c_str());
    HostSetAssign("Fonts", FromEnvironment("HOSTOS_FONTS", program + "/fonts").c_str());
    HostSetAssign("PROGDIR", program.c_str());
}

BOOL ResolveAssignedPath(CONST_STRPTR name, BOOL forCreate, std::string *hostPath, LONG *error)
{
    *error = 0;
    if (name == nullptr || *name == '\0') {
        *error = ERROR_OBJECT_NOT_FOUND;
        return FALSE;
    }
    const char *colon = strchr(name, ':');
    if (colon == nullptr) {
        *hostPath = name; /* a host path of the program's own */
        return TRUE;
    }
    std::string volume(name, (size_t)(colon - name));
    std::string rest(colon + 1);
    std::string folder;
    {
        Assigns &assigns = AllAssigns();
        std::lock_guard<std::mutex> hold(assigns.lock);
        auto entry = assigns.Find(volume);
        if (entry == assigns.volumes.end()) {
            *error = ERROR_DEVICE_NOT_MOUNTED;
            return FALSE;
        }
        folder = entry->second;
    }
    std::string root;
    if (!RealPath(folder, &root)) {
        *error = ERROR_DEVICE_NOT_MOUNTED;
        return FALSE;
    }
    if (!rest.empty() && rest[0] == '/') {
        *error = ERROR_INVALID_COMPONENT_NAME;
        return FALSE;
    }
    std::string candidate = rest.empty() ? root : root + "/" + rest;
    std::string resolved;
    if (RealPath(candidate, &resolved)) {
        if (!Inside(root, resolved)) {
            *error = ERROR_INVALID_COMPONENT_NAME;
            return FALSE;
        }
        *hostPath = resolved;
        return TRUE;
    }
    /* It does not exist (yet): its folder must, inside the assign, and the last part
     * must be a plain name. */
    size_t slash = candidate.rfind('/');
    std::string leaf = candidate.substr(slash + 1);
    std::string parent;
    if (!forCreate || leaf.empty() || leaf == "." || leaf == ".." ||
        !RealPath(candidate.substr(0, slash), &parent)) {
        *error = ERROR_OBJECT_NOT_FOUND;
        return FALSE;
    }
    if (!Inside(root, parent)) {
        *error = ERROR_INVALID_COMPONENT_NAME;
        return FALSE;
    }
    *hostPath = (parent == "/" ? parent : parent + "/") + leaf;
    return TRUE;
}

extern "C" {

void HostSetAssign(CONST_STRPTR volume, CONST_STRPTR hostDirectory)
{
    if (volume == nullptr)
        return;
    Assigns &assigns = AllAssigns();
    std::lock_guard<std::mutex> hold(assigns.lock);
    auto entry = assigns.Find(volume);
    if (hostDirectory == nullptr) {
        if (entry != assigns.volumes.end())
            assigns.volumes.erase(entry);
    } else if (entry != assigns.volumes.end()) {
        entry->second = hostDirectory;
    } else {
        assigns.volumes.emplace_back(volume, hostDirectory);
    }
}

CONST_STRPTR HostGetAssign(CONST_STRPTR volume)
{
    if (volume == nullptr)
        return nullptr;
    Assigns &assigns = AllAssigns();
    std::lock_guard<std::mutex> hold(assigns.lock);
    auto entry = assigns.Find(volume);
    return entry != assigns.volumes.end() ? entry->second.c_str() : nullptr;
}

BOOL HostResolvePath(CONST_STRPTR name, char *hostPath, size_t size)
{
    std::string resolved;
    LONG error;
    if (!ResolveAssignedPath(name, TRUE, &resolved, &error) || resolved.size() + 1 > size)
        return FALSE;
    memcpy(hostPath, resolved.c_str(), resolved.size() + 1);
    return TRUE;
}

} // extern "C"
