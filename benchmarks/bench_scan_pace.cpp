// bench_scan_pace.cpp - the library's readouts at the controller's pace: the
// stand-in's paced clock holds every port access for its access time (1 us,
// as on the controller's backplane) on one bus. For each readout (poll:
// orv_k5216A_ReadFIFO; block: orv_k5216A_ReadFIFO_BlockMode; irq: a scan
// callback with orv_k5216A_ReadFIFO_InISR and orv_k5216A_ClearInt, at each
// block-size code), on 1 and on 8 slots:
//  - the bus limit: 1 / (port accesses per sample x access time), the rate
//    no reader that makes those accesses can pass;
//  - the rate the readout sustains: the samples per second it takes out of
//    FIFOs that always hold data (filled first, then read out in turns), the
//    rate above which a scan's FIFOs fill up (the median over its calls, the
//    best of three runs); the bus limit over it;
//  - a confirmation: a scan at the fastest pacer rate at or below that rate
//    (125000 / d per slot, 250 kS/s for d = 0), for `seconds`, without a
//    sample lost, every sample once and in order;
//  - a scan at 250 kS/s in all (8 slots: 31250 S/s each) for `seconds`:
//    whether it loses samples (and when), and the process's CPU time over
//    the wall time.
// Every module holds the FIFO of the real one (8192 samples) in the scans
// and the largest (32767) for the rate it sustains. Prints Markdown.
// Usage: bench_scan_pace [seconds (2)] [ns per access (1000)] [readout, e.g. irq/64 (all)]
#include "k5216a_model.h"
#include "orv_host.h"
#include "orv_k5216A.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

namespace {

using Clock = std::chrono::steady_clock;
using orvsim::K5216AModel;
constexpr int16_t kChannel = 0, kGain = ORV_K5216A_GAIN_10V;
constexpr unsigned kInput = 0;
constexpr double kTopRate = 250000;         // S/s in all, the module's top rate
constexpr uint16_t kBlockSizes[ORV_K5216A_BLOCK_CODES] = ORV_K5216A_BLOCK_SIZES;
constexpr int32_t kChunk = 1024;            // samples per ReadFIFO call, per BlockMode call in all
double g_seconds = 2.0;
uint64_t g_port_ns = 1000;

enum class Kind { Poll, Block, Irq };
struct Readout {
    Kind kind;
    int16_t code = 0;                       // irq: the block-size code
    std::string name() const
    {
        return kind == Kind::Poll ? "poll" : kind == Kind::Block ? "block" : "irq/" + std::to_string(kBlockSizes[code]);
    }
    // Port accesses per sample, as the register protocol fixes them:
    // ReadFIFO a status read, two data bytes and a status read per sample;
    // BlockMode a status read and two data bytes; InISR two data bytes, and
    // per block a status read and the two count bytes, and ClearInt's write.
    double accesses_per_sample() const
    {
        return kind == Kind::Poll ? 4.0 : kind == Kind::Block ? 3.0 : 2.0 + 4.0 / kBlockSizes[code];
    }
    // Samples per call of one slot: the whole call's samples arrive at once.
    unsigned unit(int slots) const
    {
        return kind == Kind::Irq ? kBlockSizes[code] : kind == Kind::Block ? static_cast<unsigned>(kChunk / slots) : 1;
    }
};

double rate_of(uint16_t divisor) { return divisor == 0 ? 250000.0 : 125000.0 / divisor; }

double process_cpu_s()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The samples of one slot, checked against the counting pattern as they come.
struct SlotCheck {
    uint64_t next = 0;
    bool ok = true;
    void take(const uint16_t *s, size_t n)
    {
        for (size_t i = 0; i < n; ++i, ++next)
            ok = ok && s[i] == K5216AModel::counting_word(kInput, next);
    }
};

// ---- the bench: modules, their scans and what the readers took ---------------------------
struct Bench {
    int slots = 0;
    Readout readout{Kind::Poll};
    std::vector<std::shared_ptr<orvsim::K5216AControl>> mods;
    SlotCheck check[orvhost::kSlots];
    std::atomic<uint64_t> taken{0};         // samples, all slots
    std::atomic<bool> overflow{false};      // a reader saw -6
    // The rate it sustains: when each call (each block) ended, and its samples.
    std::vector<int64_t> ends_ns, ends_samples;
    std::atomic<size_t> ends{0};
    void note_end(size_t samples)
    {
        const size_t i = ends.fetch_add(1);
        if (i < ends_ns.size()) {
            ends_ns[i] = Clock::now().time_since_epoch().count();
            ends_samples[i] = static_cast<int64_t>(samples);
        }
    }
};
Bench g_bench;

void ORV_K5216A_CALL on_block(int32_t slot)
{
    uint16_t block[2048];
    int16_t n = 0;
    const int32_t rc = orv_k5216A_ReadFIFO_InISR(slot, block, g_bench.readout.code, &n);
    if (rc == ORV_K5216A_ERR_OVERFLOW)
        g_bench.overflow.store(true);
    if (n > 0) {
        g_bench.check[slot].take(block, static_cast<size_t>(n));
        g_bench.taken.fetch_add(static_cast<uint64_t>(n));
        g_bench.note_end(static_cast<size_t>(n));
    }
    orv_k5216A_ClearInt(slot);
}

// Modules in slots 0 to slots - 1, a counting pattern on the scanned input,
// each scan configured at the divisor and armed on the module's own start
// input (so that one moment starts them all), the interrupt installed for
// the irq readout: in the deterministic clock, with manual delivery.
void set_up(int slots, const Readout &r, unsigned fifo_depth, uint16_t divisor)
{
    orvhost::reset();
    orvhost::set_clock(orvhost::ClockMode::Deterministic, g_port_ns);
    orvhost::set_delivery(orvhost::Delivery::Manual);
    g_bench.mods.clear();
    g_bench.slots = slots;
    g_bench.readout = r;
    g_bench.taken.store(0);
    g_bench.overflow.store(false);
    g_bench.ends.store(0);
    g_bench.ends_ns.assign(orvhost::kSlots * K5216AModel::kMaxFifoDepth / 8 + 1, 0);
    g_bench.ends_samples.assign(g_bench.ends_ns.size(), 0);
    for (int s = 0; s < slots; ++s) {
        g_bench.check[s] = SlotCheck{};
        auto m = orvsim::plug_module(s);
        m->set_fifo_depth(fifo_depth);
        m->set_signal(kInput, orvsim::Signal::counting());
        orv_k5216A_Init(s);
        float achieved = 0;
        orv_k5216A_ConfigBurstScan(s, &kChannel, &kGain, 1, static_cast<float>(rate_of(divisor)),
                                   ORV_K5216A_SCAN_MODE_2, ORV_K5216A_START_TRIGGER, 0, &achieved);
        if (r.kind == Kind::Irq)
            orv_k5216A_InstallBurstScanISR(s, on_block, r.code);
        orv_k5216A_StartBurstScan(s);
        g_bench.mods.push_back(m);
    }
}

void tear_down()
{
    for (int s = 0; s < g_bench.slots; ++s) {
        orv_k5216A_StopBurstScan(s);
        if (g_bench.readout.kind == Kind::Irq)
            orv_k5216A_UnInstallBurstScanISR(s);   // waits out a running callback
    }
    orvhost::reset();
}

// The controller's pace from here on, interrupts on the dispatch thread.
void go_paced()
{
    orvhost::set_clock(orvhost::ClockMode::Paced, g_port_ns);
    orvhost::set_delivery(orvhost::Delivery::Thread);
}

// One call of the polled readouts on a slot; false once it saw an overflow.
bool read_slot(int32_t slot, std::vector<uint16_t> &buf, size_t &got)
{
    int32_t rc;
    got = 0;
    if (g_bench.readout.kind == Kind::Poll) {
        int16_t n = 0;
        rc = orv_k5216A_ReadFIFO(slot, buf.data(), kChunk, &n);
        got = static_cast<size_t>(n);
    } else {
        int32_t n = 0;
        rc = orv_k5216A_ReadFIFO_BlockMode(slot, buf.data(), static_cast<int32_t>(g_bench.readout.unit(g_bench.slots)),
                                           &n);
        got = static_cast<size_t>(n);
    }
    g_bench.check[slot].take(buf.data(), got);
    g_bench.taken.fetch_add(got);
    if (got > 0)
        g_bench.note_end(got);
    return rc != ORV_K5216A_ERR_OVERFLOW;
}

// ---- the rate a readout sustains: full FIFOs read out ---------------------------------------
// The median over its calls (blocks) of each one's samples over the time
// since the one before: a call during which this machine gave the
// reader's thread to another process does not count.
double median_rate()
{
    const size_t n = std::min(g_bench.ends.load(), g_bench.ends_ns.size());
    std::vector<double> rates;
    for (size_t i = 1; i < n; ++i)
        if (g_bench.ends_ns[i] > g_bench.ends_ns[i - 1])
            rates.push_back(static_cast<double>(g_bench.ends_samples[i]) * 1e9 /
                            static_cast<double>(g_bench.ends_ns[i] - g_bench.ends_ns[i - 1]));
    if (rates.empty())
        return 0;
    std::nth_element(rates.begin(), rates.begin() + static_cast<std::ptrdiff_t>(rates.size() / 2), rates.end());
    return rates[rates.size() / 2];
}

double sustained_rate(int slots, const Readout &r)
{
    set_up(slots, r, K5216AModel::kMaxFifoDepth, 0);
    for (auto &m : g_bench.mods)
        m->fire_trigger();
    orvhost::advance(K5216AModel::period_ns(0) * (K5216AModel::kMaxFifoDepth - 64));
    uint64_t per_slot = K5216AModel::kMaxFifoDepth;
    for (int s = 0; s < slots; ++s) {
        orv_k5216A_StopBurstScan(s);
        per_slot = std::min<uint64_t>(per_slot, g_bench.mods[static_cast<size_t>(s)]->fifo_samples());
    }
    const unsigned unit = r.unit(slots);
    per_slot -= per_slot % unit;            // BlockMode waits for a whole block
    const uint64_t total = per_slot * static_cast<uint64_t>(slots);
    std::vector<uint16_t> buf(kChunk);
    orvhost::set_clock(orvhost::ClockMode::Paced, g_port_ns);
    const Clock::time_point t0 = Clock::now();
    if (r.kind == Kind::Irq) {
        orvhost::set_delivery(orvhost::Delivery::Thread);
        while (g_bench.taken.load() < total && seconds_since(t0) < 30)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    } else {
        std::vector<uint64_t> left(static_cast<size_t>(slots), per_slot);
        for (bool more = true; more;) {
            more = false;
            for (int slot = 0; slot < slots; ++slot) {
                uint64_t &l = left[static_cast<size_t>(slot)];
                if (l == 0)
                    continue;
                size_t got = 0;
                read_slot(slot, buf, got);
                l -= std::min<uint64_t>(l, got);
                more = more || l > 0;
            }
        }
    }
    const bool all = g_bench.taken.load() >= total;
    const double rate = median_rate();
    tear_down();
    return all ? rate : 0;
}

// ---- a scan in real time at the pace --------------------------------------------------------
struct ScanRun {
    bool lossless = false;
    double lost_after_s = 0;                // when a loss was seen
    double cpu_per_wall = 0;
};

bool any_loss()
{
    if (g_bench.overflow.load())
        return true;
    for (int s = 0; s < g_bench.slots; ++s)
        if (!g_bench.check[s].ok || g_bench.mods[static_cast<size_t>(s)]->samples_lost() > 0 ||
            g_bench.mods[static_cast<size_t>(s)]->fifo_overflow())
            return true;
    return false;
}

ScanRun scan(int slots, const Readout &r, uint16_t divisor)
{
    set_up(slots, r, K5216AModel::kDefaultFifoDepth, divisor);
    go_paced();
    std::vector<uint16_t> buf(kChunk);
    const double cpu0 = process_cpu_s();
    const Clock::time_point t0 = Clock::now();
    for (auto &m : g_bench.mods)
        m->fire_trigger();
    bool lost = false;
    while (!lost && seconds_since(t0) < g_seconds) {
        if (r.kind == Kind::Irq) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else {
            // In turns. A poll round that found every FIFO read out pauses a
            // millisecond, as a reader that does not spin would; BlockMode
            // waits for its block itself.
            bool drained = true;
            for (int slot = 0; slot < slots && !lost; ++slot) {
                size_t got = 0;
                lost = !read_slot(slot, buf, got);
                drained = drained && got < static_cast<size_t>(kChunk);
            }
            if (drained && r.kind == Kind::Poll)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        lost = lost || any_loss();
    }
    ScanRun run;
    const double wall = seconds_since(t0);
    run.cpu_per_wall = (process_cpu_s() - cpu0) / wall;
    run.lossless = !lost;
    run.lost_after_s = lost ? wall : 0;
    tear_down();
    return run;
}

// The fastest pacer divisor whose rate in all is at or below `rate`.
uint16_t divisor_at_or_below(double rate, int slots)
{
    uint16_t d = 0;
    while (d < 65535 && rate_of(d) * slots > rate)
        ++d;
    return d;
}

std::string rate_text(double r) { return std::to_string(static_cast<long>(r + 0.5)); }

void report(int slots, const Readout &r)
{
    const double limit = 1e9 / (r.accesses_per_sample() * static_cast<double>(g_port_ns));
    double sustained = 0;
    for (int round = 0; round < 3; ++round)     // the best of three: the others may share the machine
        sustained = std::max(sustained, sustained_rate(slots, r));
    // The fastest pacer rate at or below it that a scan sustains.
    uint16_t d = divisor_at_or_below(std::min(sustained, kTopRate * slots), slots);
    bool confirmed = false;
    for (int tries = 0; tries < 3 && !confirmed; ++tries, ++d)
        confirmed = scan(slots, r, d).lossless;
    --d;
    const ScanRun top = scan(slots, r, divisor_at_or_below(kTopRate, slots));
    char at_top[64];
    if (top.lossless)
        std::snprintf(at_top, sizeof at_top, "no loss");
    else
        std::snprintf(at_top, sizeof at_top, "lost at %.2f s", top.lost_after_s);
    const std::string confirmation =
        confirmed ? rate_text(rate_of(d) * slots) + " (d = " + std::to_string(d) + ")" : "none";
    std::printf("| %s | %d | %.3f | %s | %s | %.3f | %s | %s | %.2f |\n", r.name().c_str(), slots,
                r.accesses_per_sample(), rate_text(limit).c_str(), rate_text(sustained).c_str(), limit / sustained,
                confirmation.c_str(), at_top, top.cpu_per_wall);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1)
        g_seconds = std::atof(argv[1]);
    if (argc > 2)
        g_port_ns = std::strtoull(argv[2], nullptr, 10);
    const std::string only = argc > 3 ? argv[3] : "";
    std::printf("Readouts at the controller's pace: %llu ns per port access on one bus; scans of %.1f s, one channel "
                "per slot.\n\n",
                static_cast<unsigned long long>(g_port_ns), g_seconds);
    std::printf("| readout | slots | accesses per sample | bus limit (S/s) | sustains (S/s) | limit / sustained | "
                "scan without loss (S/s in all) | scan at 250 kS/s in all | CPU / wall |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---|---:|\n");
    std::vector<Readout> readouts = {{Kind::Poll}, {Kind::Block}};
    for (int16_t code = 0; code < ORV_K5216A_BLOCK_CODES; ++code)
        readouts.push_back({Kind::Irq, code});
    for (int slots : {1, 8})
        for (const Readout &r : readouts)
            if (only.empty() || r.name() == only)
                report(slots, r);
    return 0;
}
