// stream_hdf5.cpp - the HDF5 writer: chunked datasets that grow by whole
// rows, and the scan's description as attributes of the file's root, or of
// the slot's group (/slot0, /slot1, ...) in a file of several slots, whose
// root then describes the acquisition.
//
//   /raw         int16   [rows, entries]  the counts as the module gave them
//   /values      float32 [rows, entries]  calibrated, V or mA (see the units attribute)
//   /over_range  uint8   [rows, entries]  1 where the count is at an end of the range
//
// Each chunk goes out whole, straight from the writer's rows, once they
// fill it (no copy through HDF5's chunk cache); once a second the flush
// writes the chunk begun, with the whole rows so far and the fill (0)
// after them, and flushes the file. Until that flush the file's own
// records still describe it as of the last one, so a run killed at any
// moment leaves the file as of the last flush. A last, partial row is
// written by finish() with NaN values (raw 0) in the missing cells; the
// samples attribute says how many samples the file holds.
//
// A full disk: a flush that HDF5 could write only in part would leave
// datasets grown over rows that never reached the disk (and may leave the
// file unreadable). So each write of chunks and each flush first takes the
// disk space for all it writes; when the disk cannot give it, no more rows
// are written, the file stays as of the last flush (its samples attribute
// counts what it holds, its stop_reason says why where the disk has room
// for that) and one line says why.
//
// The HDF5 library is not made for threads: every call into it, from any
// slot's writer, holds one lock.
//
// Built as a module of its own (hdf5_module.h), which the engine loads when
// an output asks for HDF5.
#include "hdf5_module.h"

#include <hdf5.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <mutex>

#if defined(__unix__)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace k5216a_acq {

namespace {

constexpr hsize_t kChunkCells = 65536;        // cells per chunk of a dataset, at most (whole rows)
constexpr hsize_t kFewestChunkCells = 1024;   // and at least, but for a scan of fewer
constexpr double kChunkSeconds = 0.25;         // a chunk's share of the scan: a flush writes the begun one again

// An HDF5 identifier closed with the function that belongs to it.
class Id {
public:
    Id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    ~Id()
    {
        if (id_ >= 0)
            close_(id_);
    }
    Id(const Id &) = delete;
    Id &operator=(const Id &) = delete;
    operator hid_t() const { return id_; }
    bool ok() const { return id_ >= 0; }

private:
    hid_t id_;
    herr_t (*close_)(hid_t);
};

// HDF5's own error printing would say the same as our one line, at length.
// It is set per thread: the scan writes from a thread of its own. The
// library's clean-up at exit is left out: after a failed write it would
// close the file again (and may crash on it).
void quiet_errors()
{
    static const bool once = H5dont_atexit() >= 0;
    thread_local const bool quiet = H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr) >= 0;
    (void)once;
    (void)quiet;
}

// Disk space for `bytes` more at the end of the file, taken now, so that
// HDF5's writes there cannot fail for want of room. False, with errno set,
// when the disk (or the file size limit) refuses; where it cannot be asked,
// true.
bool reserve(const std::string &path, hsize_t from, hsize_t bytes)
{
#if defined(__unix__)
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    const int rc = posix_fallocate(fd, static_cast<off_t>(from), static_cast<off_t>(bytes));
    ::close(fd);
    if (rc == ENOSPC || rc == EFBIG || rc == EDQUOT) {
        errno = rc;
        return false;
    }
#else
    (void)path, (void)from, (void)bytes;
#endif
    return true;
}

// The disk space reserve() took ahead and HDF5 did not use, given back
// from a closed file: HDF5 itself keeps the end of the file it wrote.
void give_back_reserve(const std::string &path)
{
    quiet_errors();
    haddr_t end = 0;
    {
        Id file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
        if (!file.ok() || H5Fget_eoa(file, &end) < 0 || end == 0)
            return;
    }
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) > end && !ec)
        std::filesystem::resize_file(path, end, ec);
}

void ok(herr_t status, const char *what)
{
    if (status < 0)
        throw output_error(std::string("HDF5: cannot ") + what);
}

// ---- attributes of the root ----------------------------------------------------------

void replace_attribute(hid_t at, const char *name, hid_t type, hid_t space, const void *data)
{
    if (H5Aexists(at, name) > 0)
        ok(H5Adelete(at, name), "replace an attribute");
    Id attr(H5Acreate2(at, name, type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    if (!attr.ok())
        throw output_error(std::string("HDF5: cannot create attribute ") + name);
    ok(H5Awrite(attr, type, data), "write an attribute");
}

template <typename T>
void set_number(hid_t at, const char *name, hid_t type, T value)
{
    Id space(H5Screate(H5S_SCALAR), H5Sclose);
    replace_attribute(at, name, type, space, &value);
}

template <typename T>
void set_numbers(hid_t at, const char *name, hid_t type, const std::vector<T> &values)
{
    const hsize_t n = values.size();
    Id space(H5Screate_simple(1, &n, nullptr), H5Sclose);
    replace_attribute(at, name, type, space, values.data());
}

// A variable-length UTF-8 string type (to be closed with H5Tclose).
hid_t string_type()
{
    const hid_t type = H5Tcopy(H5T_C_S1);
    ok(H5Tset_size(type, H5T_VARIABLE), "make a string type");
    ok(H5Tset_cset(type, H5T_CSET_UTF8), "make a string type");
    return type;
}

void set_text(hid_t at, const char *name, const std::string &text)
{
    const Id type(string_type(), H5Tclose);
    Id space(H5Screate(H5S_SCALAR), H5Sclose);
    const char *p = text.c_str();
    replace_attribute(at, name, type, space, &p);
}

void set_texts(hid_t at, const char *name, const std::vector<std::string> &texts)
{
    const Id type(string_type(), H5Tclose);
    const hsize_t n = texts.size();
    Id space(H5Screate_simple(1, &n, nullptr), H5Sclose);
    std::vector<const char *> p;
    for (const std::string &t : texts)
        p.push_back(t.c_str());
    replace_attribute(at, name, type, space, p.data());
}

void describe(hid_t root, const ScanHeader &h)
{
    std::vector<std::string> names, ranges, units;
    std::vector<int16_t> channels, gain_codes, offsets;
    std::vector<uint16_t> gains;
    for (const ScanColumn &c : h.columns) {
        names.push_back(c.name);
        ranges.push_back(range_name(c.gain_code));
        units.push_back(range_unit(c.gain_code));
        channels.push_back(c.channel);
        gain_codes.push_back(c.gain_code);
        gains.push_back(c.coefficient_gain);
        offsets.push_back(c.coefficient_offset);
    }
    set_texts(root, "columns", names);
    set_numbers(root, "channels", H5T_NATIVE_INT16, channels);
    set_texts(root, "ranges", ranges);
    set_numbers(root, "gain_codes", H5T_NATIVE_INT16, gain_codes);
    set_texts(root, "units", units);
    set_numbers(root, "coefficient_gain", H5T_NATIVE_UINT16, gains);
    set_numbers(root, "coefficient_offset", H5T_NATIVE_INT16, offsets);
    set_text(root, "calibration", "values: raw calibrated by the library (orv_k5216A_CalibrateData, on a current "
                                  "module orv_k5216A_Calibrate_CH_mA) with coefficient_gain and coefficient_offset");
    set_number(root, "slot", H5T_NATIVE_INT, h.slot);
    set_number(root, "requested_rate_hz", H5T_NATIVE_DOUBLE, h.requested_rate);
    set_number(root, "achieved_rate_hz", H5T_NATIVE_DOUBLE, h.achieved_rate);
    set_number(root, "row_period_s", H5T_NATIVE_DOUBLE, static_cast<double>(h.columns.size()) / h.achieved_rate);
    set_text(root, "start_time_utc", h.start_utc);
    set_text(root, "time", "row i was read at i * row_period_s seconds after start_time_utc, as the CSV's time_s "
                           "column says: numpy.arange(raw.shape[0]) * row_period_s");
    set_text(root, "module", h.module);
    if (h.serial)
        set_number(root, "serial", H5T_NATIVE_UINT32, h.serial);
    set_text(root, "library_version", h.library);
    set_text(root, "tool_version", h.tool);
    set_text(root, "readout", h.readout);
}

// ---- the datasets ----------------------------------------------------------------------

// Rows per chunk of a scan's datasets: about kChunkSeconds of the scan,
// within kFewestChunkCells and kChunkCells, or all the rows of a shorter
// scan, so that its file is not mostly fill. Each flush writes the chunk
// begun whole once more: a slow scan's chunk of the largest size would be
// written dozens of times over before it fills.
hsize_t chunk_rows(const ScanHeader &h)
{
    const hsize_t entries = h.columns.size();
    const double wanted = h.achieved_rate > 0 ? h.achieved_rate * kChunkSeconds : double(kChunkCells);
    const hsize_t cells = std::clamp(static_cast<hsize_t>(wanted), kFewestChunkCells, kChunkCells);
    const hsize_t rows = std::max<hsize_t>(1, cells / entries);
    return h.samples ? std::min(rows, (h.samples + entries - 1) / entries) : rows;
}

// A dataset of rows, written a whole chunk at a time from memory laid out
// as the chunk is (its rows one after the other, native types, no filter).
class Table {
public:
    Table(hid_t file, const char *name, hid_t type, hsize_t entries, hsize_t chunk_rows)
        : entries_(entries), chunk_bytes_(chunk_rows * entries * H5Tget_size(type)),
          set_(create(file, name, type, entries, chunk_rows), H5Dclose)
    {
        if (!set_.ok())
            throw output_error(std::string("HDF5: cannot create dataset ") + name);
    }
    void grow(hsize_t rows)
    {
        const hsize_t size[2] = {rows, entries_};
        ok(H5Dset_extent(set_, size), "grow a dataset");
    }
    // The chunk that begins at row `first` (within the rows so far), whole.
    void put_chunk(hsize_t first, const void *data)
    {
        const hsize_t offset[2] = {first, 0};
        ok(H5Dwrite_chunk(set_, H5P_DEFAULT, 0, offset, chunk_bytes_, data), "write rows");
    }

private:
    static hid_t create(hid_t file, const char *name, hid_t type, hsize_t entries, hsize_t chunk_rows)
    {
        const hsize_t start[2] = {0, entries}, max[2] = {H5S_UNLIMITED, entries};
        Id space(H5Screate_simple(2, start, max), H5Sclose);
        Id props(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
        const hsize_t chunk[2] = {chunk_rows, entries};
        ok(H5Pset_chunk(props, 2, chunk), "set the chunk size");
        // The chunks go out whole from the writer's own rows: no cache.
        Id access(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
        ok(H5Pset_chunk_cache(access, 1, 0, 1.0), "set the chunk cache");
        return H5Dcreate2(file, name, type, space, H5P_DEFAULT, props, access);
    }

    hsize_t entries_;
    size_t chunk_bytes_;
    Id set_;
};

std::recursive_mutex g_hdf5;   // held by every call into the HDF5 library (a writer closes its file under it)

// The root or a group of a file: where a slot's datasets and attributes go.
hid_t open_place(hid_t file, const std::string &group)
{
    if (group.empty())
        return H5Gopen2(file, "/", H5P_DEFAULT);
    return H5Gcreate2(file, group.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
}

}  // namespace

class Hdf5File {
public:
    explicit Hdf5File(const std::string &path) : path_(path), file_(create(path), H5Fclose) {}
    const std::string &path() const { return path_; }
    hid_t id() const { return file_; }

    // Disk space for `data` bytes of rows and `records` bytes of the file's
    // own records more from `from`, the file's end, taken ahead: the rows of
    // kAhead such writes at once, so that its writers do not reopen the file
    // for every write, or where the disk has not got that, what is asked.
    // The records' room is not multiplied: it is what any one write may
    // need, and a slow scan's file would otherwise be mostly that room.
    // False, with errno set, when even that is refused.
    bool take_room(hsize_t from, hsize_t data, hsize_t records)
    {
        const hsize_t bytes = data + records;
        if (from + bytes <= reserved_to_)
            return true;
        for (const hsize_t ask : {kAhead * data + records, bytes}) {
            if (reserve(path_, from, ask)) {
                reserved_to_ = from + ask;
                return true;
            }
        }
        return false;
    }

private:
    static constexpr hsize_t kAhead = 5;

    static hid_t create(const std::string &path)
    {
        const hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        if (f < 0)
            throw output_error("cannot create " + path + " (HDF5)");
        return f;
    }

    std::string path_;
    Id file_;
    hsize_t reserved_to_ = 0;   // the disk space taken reaches this far
};

namespace {

class Hdf5Writer final : public ScanWriter {
public:
    Hdf5Writer(std::shared_ptr<Hdf5File> file, const std::string &group, const ScanHeader &h)
        : path_(file->path()), entries_(h.columns.size()), chunk_cells_(chunk_rows(h) * entries_),
          owner_(std::move(file)),
          file_(open_place(owner_->id(), group), H5Gclose),
          raw_set_(file_, "raw", H5T_NATIVE_INT16, entries_, chunk_cells_ / entries_),
          value_set_(file_, "values", H5T_NATIVE_FLOAT, entries_, chunk_cells_ / entries_),
          over_set_(file_, "over_range", H5T_NATIVE_UINT8, entries_, chunk_cells_ / entries_)
    {
        if (!file_.ok())
            throw output_error("HDF5: cannot create group " + group + " in " + path_);
        raw_.reserve(2 * chunk_cells_);
        values_.reserve(2 * chunk_cells_);
        over_.reserve(2 * chunk_cells_);
        room_for(0);
        describe(file_, h);
        set_text(file_, "stop_reason", "running: the file was last flushed while the scan went on");
        set_number(file_, "samples_lost", H5T_NATIVE_INT64, int64_t{0});
        flush();
    }

    void write(const int16_t *raw, const float *values, size_t n) override
    {
        if (failed_)
            return;
        raw_.insert(raw_.end(), raw, raw + n);
        values_.insert(values_.end(), values, values + n);
        const size_t at = over_.size();
        over_.resize(at + n);
        over_range_marks(raw, over_.data() + at, n);
        if (raw_.size() >= chunk_cells_) {   // out to the datasets; the flush comes when it is due
            quiet_errors();
            room_for(raw_.size());
            put_whole_chunks();
        }
    }

    void flush() override
    {
        if (failed_)
            return;
        quiet_errors();
        put_rows();
        set_number(file_, "samples", H5T_NATIVE_UINT64, samples_);
        set_number(file_, "over_range_samples", H5T_NATIVE_UINT64, over_count_);
        ok(H5Fflush(owner_->id(), H5F_SCOPE_GLOBAL), ("write " + path_).c_str());
        flushed_samples_ = samples_;
    }

    void finish(const ScanEnd &end) override
    {
        if (failed_)
            return;
        quiet_errors();
        const size_t partial = raw_.size() % entries_;
        if (partial > 0) {
            const size_t whole = raw_.size() - partial + entries_;
            raw_.resize(whole, 0);
            values_.resize(whole, NAN);
            over_.resize(whole, 0);
            put_rows();
            samples_ -= entries_ - partial;   // the padding holds no samples
        }
        set_text(file_, "stop_reason", end.stop);
        set_number(file_, "samples_lost", H5T_NATIVE_INT64, end.lost);
        flush();
    }

private:
    // Takes the disk space of a write of `cells` more cells: their bytes in
    // the three datasets, a chunk of each begun, and room for the index,
    // the attributes and the file's own records. Throws an output error when the
    // disk has not got it; then the writer writes nothing more.
    void room_for(size_t cells)
    {
        constexpr hsize_t kCellBytes = sizeof(int16_t) + sizeof(float) + sizeof(uint8_t);
        constexpr hsize_t kRecords = hsize_t{1} << 16;
        hsize_t size = 0;
        errno = 0;
        if (H5Fget_filesize(owner_->id(), &size) < 0 ||
            owner_->take_room(size, (cells + chunk_cells_) * kCellBytes, kRecords))
            return;
        failed_ = true;
        const std::string line = "cannot write " + path_ + ": " + last_error() + "; it keeps its first " +
                                 std::to_string(flushed_samples_) + " samples";
        // The file's last word, where the disk still has room for that much.
        if (reserve(path_, size, kRecords)) {
            try {
                set_text(file_, "stop_reason", "failed: " + line);
                ok(H5Fflush(owner_->id(), H5F_SCOPE_GLOBAL), "flush the file");
            } catch (const AcqError &) {
            }
        }
        throw output_error(line);
    }

    // The chunks the rows kept fill, out to the datasets and out of memory
    // (the disk's room taken before).
    void put_whole_chunks()
    {
        const size_t chunks = raw_.size() / chunk_cells_;
        if (chunks == 0)
            return;
        const size_t cells = chunks * chunk_cells_;
        extend_to(cells);
        for (size_t c = 0; c < cells; c += chunk_cells_) {
            const hsize_t first = first_row_ + c / entries_;
            raw_set_.put_chunk(first, raw_.data() + c);
            value_set_.put_chunk(first, values_.data() + c);
            over_set_.put_chunk(first, over_.data() + c);
        }
        const auto gone = static_cast<std::ptrdiff_t>(cells);
        raw_.erase(raw_.begin(), raw_.begin() + gone);
        values_.erase(values_.begin(), values_.begin() + gone);
        over_.erase(over_.begin(), over_.begin() + gone);
        first_row_ += cells / entries_;
    }

    // Every whole row kept out to the datasets: the chunks they fill, then
    // the chunk begun with the fill after its whole rows, which stay kept
    // until their chunk is full.
    void put_rows()
    {
        room_for(raw_.size());
        put_whole_chunks();
        const size_t whole = raw_.size() / entries_ * entries_;
        if (first_row_ + whole / entries_ <= rows_)
            return;   // nothing since the chunk begun went out
        extend_to(whole);
        put_begun_chunk(raw_set_, raw_, whole);
        put_begun_chunk(value_set_, values_, whole);
        put_begun_chunk(over_set_, over_, whole);
    }

    template <typename T>
    void put_begun_chunk(Table &table, std::vector<T> &cells, size_t whole)
    {
        const std::vector<T> partial(cells.begin() + static_cast<std::ptrdiff_t>(whole), cells.end());
        cells.resize(whole);
        cells.resize(chunk_cells_);   // the fill
        table.put_chunk(first_row_, cells.data());
        cells.resize(whole);
        cells.insert(cells.end(), partial.begin(), partial.end());
    }

    // The datasets grown to the first `cells` kept (whole rows), and the
    // rows new to them counted.
    void extend_to(size_t cells)
    {
        const hsize_t rows = first_row_ + cells / entries_;
        if (rows <= rows_)
            return;
        raw_set_.grow(rows);
        value_set_.grow(rows);
        over_set_.grow(rows);
        const size_t from = (rows_ - first_row_) * entries_;
        over_count_ += over_range_count(raw_.data() + from, cells - from);
        samples_ += (rows - rows_) * entries_;
        rows_ = rows;
    }

    std::string path_;
    hsize_t entries_;
    size_t chunk_cells_;   // cells per chunk: whole rows
    std::shared_ptr<Hdf5File> owner_;
    Id file_;   // the root's or the group's identifier
    Table raw_set_, value_set_, over_set_;
    std::vector<int16_t> raw_;     // the rows of the chunk begun (from first_row_), then a partial row
    std::vector<float> values_;
    std::vector<uint8_t> over_;
    hsize_t first_row_ = 0;        // the first row of the chunk begun
    hsize_t rows_ = 0;             // the datasets' rows
    uint64_t samples_ = 0, over_count_ = 0;   // in the rows written
    uint64_t flushed_samples_ = 0;            // on the disk as of the last flush
    bool failed_ = false;                     // the disk refused room: nothing more is written
};

// Every call into the writer, its end included, under the HDF5 lock.
class LockedWriter final : public ScanWriter {
public:
    explicit LockedWriter(std::unique_ptr<ScanWriter> w) : w_(std::move(w)) {}
    ~LockedWriter() override
    {
        std::lock_guard<std::recursive_mutex> lock(g_hdf5);
        w_.reset();
    }
    void write(const int16_t *raw, const float *values, size_t n) override
    {
        std::lock_guard<std::recursive_mutex> lock(g_hdf5);
        w_->write(raw, values, n);
    }
    void flush() override
    {
        std::lock_guard<std::recursive_mutex> lock(g_hdf5);
        w_->flush();
    }
    void finish(const ScanEnd &end) override
    {
        std::lock_guard<std::recursive_mutex> lock(g_hdf5);
        w_->finish(end);
    }

private:
    std::unique_ptr<ScanWriter> w_;
};

std::shared_ptr<Hdf5File> create_file(const std::string &path)
{
    std::lock_guard<std::recursive_mutex> lock(g_hdf5);
    quiet_errors();
    // Closed under the lock, too, and then cut to the end of what it holds.
    return std::shared_ptr<Hdf5File>(new Hdf5File(path), [](Hdf5File *f) {
        std::lock_guard<std::recursive_mutex> closing(g_hdf5);
        const std::string closed = f->path();
        delete f;
        give_back_reserve(closed);
    });
}

void describe_acquisition(Hdf5File &file, const AcquisitionAttributes &a)
{
    std::lock_guard<std::recursive_mutex> lock(g_hdf5);
    const Id root(H5Gopen2(file.id(), "/", H5P_DEFAULT), H5Gclose);
    set_text(root, "start_time_utc", a.start_utc);
    set_numbers(root, "slots", H5T_NATIVE_INT32, a.slots);
    set_text(root, "start_source", a.start_source);
    set_numbers(root, "start_skew_s", H5T_NATIVE_DOUBLE, a.start_skew_s);
    set_text(root, "software", a.software);
    ok(H5Fflush(file.id(), H5F_SCOPE_GLOBAL), ("write " + file.path()).c_str());
}

std::unique_ptr<ScanWriter> open_writer(const std::shared_ptr<Hdf5File> &file, const std::string &group,
                                        const ScanHeader &header)
{
    std::unique_ptr<ScanWriter> w;
    {
        std::lock_guard<std::recursive_mutex> lock(g_hdf5);
        w = std::make_unique<Hdf5Writer>(file, group, header);
    }
    return std::make_unique<LockedWriter>(std::move(w));
}

constexpr Hdf5Module kModule = {kHdf5ModuleVersion, create_file, describe_acquisition, open_writer};

}  // namespace

}  // namespace k5216a_acq

extern "C" ORV_K5216A_ACQ_API const k5216a_acq::Hdf5Module *k5216a_acq_hdf5_module(void)
{
    return &k5216a_acq::kModule;
}
