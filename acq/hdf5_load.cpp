// hdf5_load.cpp - the HDF5 writer, loaded the first time an output asks
// for it (hdf5_module.h) from the engine's own folder and from there only,
// never along the search path. The module stays loaded: its writers and
// files may live until the process ends.
#include "errors.h"
#include "hdf5_module.h"

#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace k5216a_acq {

namespace {

#if defined(_WIN32)
constexpr const char *kModuleFile = "orv_k5216A_acq_hdf5.dll";
#else
constexpr const char *kModuleFile = "liborv_k5216A_acq_hdf5.so";
#endif

struct Loaded {
    const Hdf5Module *module = nullptr;
    std::string error;   // why not, one line
};

// The folder of the engine's own file, with its separator.
std::string own_folder()
{
    std::string path;
#if defined(_WIN32)
    HMODULE self = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&own_folder), &self)) {
        char buf[MAX_PATH];
        const DWORD n = GetModuleFileNameA(self, buf, sizeof buf);
        if (n > 0 && n < sizeof buf)
            path.assign(buf, n);
    }
    const size_t cut = path.find_last_of("\\/");
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&own_folder), &info) && info.dli_fname)
        path = info.dli_fname;
    const size_t cut = path.find_last_of('/');
#endif
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

[[maybe_unused]] Loaded load()   // a build without HDF5 has no module to load
{
    Loaded l;
    const std::string folder = own_folder();
    if (folder.empty()) {
        l.error = std::string("cannot find the folder of the acquisition engine to load ") + kModuleFile;
        return l;
    }
    const std::string file = folder + kModuleFile;
    using Entry = const Hdf5Module *(*)();
    Entry entry = nullptr;
#if defined(_WIN32)
    HMODULE m = LoadLibraryExA(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!m) {
        l.error = "cannot load the HDF5 writer " + file + " (error " + std::to_string(GetLastError()) + ")";
        return l;
    }
    entry = reinterpret_cast<Entry>(reinterpret_cast<void *>(GetProcAddress(m, K5216A_HDF5_MODULE_ENTRY)));
#else
    void *m = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);   // bound as called: most of the libraries' functions never are
    if (!m) {
        const char *why = dlerror();
        l.error = std::string("cannot load the HDF5 writer: ") + (why ? why : file.c_str());
        return l;
    }
    entry = reinterpret_cast<Entry>(dlsym(m, K5216A_HDF5_MODULE_ENTRY));
#endif
    const Hdf5Module *module = entry ? entry() : nullptr;
    if (!module || module->version != kHdf5ModuleVersion) {
        l.error = file + " is not this build's HDF5 writer";
        return l;
    }
    l.module = module;
    return l;
}

#if defined(K5216A_WITH_HDF5)
const Loaded &loaded()
{
    static const Loaded l = load();
    return l;
}
#else
const Loaded &loaded()
{
    static const Loaded l{nullptr, "this build writes CSV only (it was built without HDF5)"};
    return l;
}
#endif

const Hdf5Module &module_for(const std::string &path)
{
    const Loaded &l = loaded();
    if (!l.module)
        throw output_error(path + ": " + l.error);
    return *l.module;
}

}  // namespace

#if defined(K5216A_WITH_HDF5)
bool hdf5_built() { return true; }   // not loaded here: a missing module is the first HDF5 output's error
#else
bool hdf5_built() { return false; }
#endif

std::shared_ptr<Hdf5File> create_hdf5_file(const std::string &path) { return module_for(path).create_file(path); }

void describe_acquisition(Hdf5File &file, const AcquisitionAttributes &a)
{
    // Only a file the module made reaches here.
    loaded().module->describe(file, a);
}

std::unique_ptr<ScanWriter> open_hdf5(const std::shared_ptr<Hdf5File> &file, const std::string &group,
                                      const ScanHeader &header)
{
    return loaded().module->open(file, group, header);
}

std::unique_ptr<ScanWriter> open_hdf5(const std::string &path, const ScanHeader &header)
{
    return open_hdf5(create_hdf5_file(path), "", header);
}

}  // namespace k5216a_acq
