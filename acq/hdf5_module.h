// hdf5_module.h - the HDF5 writer as a module of its own, which the engine
// loads from its own folder the first time an output asks for HDF5: the
// HDF5 library and the thirty-odd libraries it pulls in then cost nothing
// to a program that never writes HDF5 (the tool's start-up, a polled read).
//
// The module and the engine are built together from one tree, so the table
// passes the writer's C++ types as they are; kHdf5ModuleVersion guards
// against a stray copy of another build.
#ifndef K5216A_ACQ_HDF5_MODULE_H
#define K5216A_ACQ_HDF5_MODULE_H

#include "stream.h"

namespace k5216a_acq {

constexpr int kHdf5ModuleVersion = 1;

// What the module does; every entry throws AcqError as its namesake in
// stream.h does.
struct Hdf5Module {
    int version;
    std::shared_ptr<Hdf5File> (*create_file)(const std::string &path);
    void (*describe)(Hdf5File &file, const AcquisitionAttributes &a);
    std::unique_ptr<ScanWriter> (*open)(const std::shared_ptr<Hdf5File> &file, const std::string &group,
                                        const ScanHeader &header);
};

}  // namespace k5216a_acq

// The module's one exported symbol.
#define K5216A_HDF5_MODULE_ENTRY "k5216a_acq_hdf5_module"

#endif
