// bench_fifo.cpp - what the three FIFO readers cost per sample, against a
// bare loop that makes exactly the same host calls (slot-base lookup, status,
// count and data reads) through the same host, on two devices:
//  - "fast": a device whose FIFO is always full and answers every read with
//    one comparison, so the measurement is about the library and the host;
//  - "model": the k5216A module model with a FIFO filled by a scan.
//
// Under callgrind (benchmarks/run.sh):
//   valgrind --tool=callgrind --collect-atstart=no bench_fifo
// every reader and its bare loop is measured in its own collected section,
// dumped under the section's name ("InISR/fast", "bare InISR/fast", ...), and
// the script divides the instruction counts. Without valgrind the program is
// an ordinary Google Benchmark of the same sections (wall time per sample).
//
// Before measuring, each reader's host-call sequence is recorded with the
// host's trace and compared with its bare loop's: the two must be identical.
#include "ORVSDK.h"
#include "k5216a_model.h"
#include "orv_host.h"
#include "orv_k5216A.h"

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kSlot = 2;
constexpr int16_t kBlockCode = 6;        // 512 samples
constexpr unsigned kBlock = 512;
constexpr unsigned kSamples = 16384;     // per section: 32 blocks
using orvsim::hw::kRegStatus;
using orvsim::hw::kRegCountLow;
using orvsim::hw::kRegCountHigh;
constexpr unsigned kRegData = orvsim::hw::kRegFifoData;
constexpr uint8_t kReady = orvsim::hw::kStatusReady, kOverflow = orvsim::hw::kStatusOverflow;

// A FIFO that never runs dry: data ready, 32767 samples counted, data bytes
// counting up.
class FastFifo : public orvhost::Device {
public:
    uint8_t read(unsigned reg) override
    {
        if (reg == kRegData)
            return ++byte_;
        if (reg == kRegStatus)
            return kReady;
        return reg == kRegCountLow ? 0xFE : reg == kRegCountHigh ? 0xFF : 0;
    }
    void write(unsigned, uint8_t) override {}

private:
    uint8_t byte_ = 0;
};

enum class Device { Fast, Model };

// A fresh backplane with the device in the slot, holding at least `samples`.
void plug(Device d, unsigned samples)
{
    orvhost::reset();
    orvhost::set_clock(orvhost::ClockMode::Deterministic);
    if (d == Device::Fast) {
        orvhost::insert(kSlot, std::make_shared<FastFifo>());
        return;
    }
    auto mod = orvsim::plug_module(kSlot);
    mod->set_fifo_depth(orvsim::K5216AModel::kMaxFifoDepth);
    mod->set_signal(0, orvsim::Signal::counting());
    orv_k5216A_Init(kSlot);
    const int16_t ch = 0, gain = 0;
    float rate;
    orv_k5216A_ConfigBurstScan(kSlot, &ch, &gain, 1, 250000.0f, ORV_K5216A_SCAN_MODE_2, 0, 0, &rate);
    orv_k5216A_StartBurstScan(kSlot);
    orvhost::advance(orvsim::K5216AModel::period_ns(0) * samples);
    orv_k5216A_StopBurstScan(kSlot);
}

std::vector<uint16_t> g_buffer(kSamples);
uint8_t *buffer() { return reinterpret_cast<uint8_t *>(g_buffer.data()); }

// ---- the bare loops: the readers' host calls and nothing else -------------------------

uint8_t inp(uint32_t base, unsigned reg) { return static_cast<uint8_t>(_orv_inp(base + reg)); }

void bare_in_isr(uint8_t *out)
{
    const uint32_t base = _orv_get_slot_offset(kSlot);
    const uint8_t st = inp(base, kRegStatus);
    if (!(st & kReady) || (st & kOverflow))
        return;
    const unsigned low = inp(base, kRegCountLow);
    const unsigned samples = (inp(base, kRegCountHigh) * 256u + low) >> 1;
    if (samples < kBlock)
        return;
    for (unsigned i = 0; i < 2 * kBlock; ++i)
        out[i] = inp(base, kRegData);
}

// As ReadFIFO while the scan runs: after each sample, a status read that
// finds no data ends the call.
unsigned bare_read_fifo(uint8_t *out, unsigned limit)
{
    const uint32_t base = _orv_get_slot_offset(kSlot);
    if (!(inp(base, kRegStatus) & kReady))
        return 0;
    unsigned n = 0;
    for (;;) {
        if (inp(base, kRegStatus) & kReady) {
            out[2 * n] = inp(base, kRegData);
            out[2 * n + 1] = inp(base, kRegData);
            if (++n >= limit)
                return n;
        }
        if (!(inp(base, kRegStatus) & kReady))
            return n;
    }
}

unsigned bare_block_mode(uint8_t *out, unsigned wanted)
{
    const uint32_t base = _orv_get_slot_offset(kSlot);
    unsigned n = 0;
    while (n < wanted) {
        if (inp(base, kRegStatus) & kReady) {
            out[2 * n] = inp(base, kRegData);
            out[2 * n + 1] = inp(base, kRegData);
            ++n;
        }
    }
    return n;
}

// ---- the sections: kSamples samples each ---------------------------------------------

struct Section {
    const char *name;
    void (*run)(unsigned samples);
};

// One block of each reader and of its bare loop.
void lib_in_isr()
{
    int16_t n = 0;
    orv_k5216A_ReadFIFO_InISR(kSlot, buffer(), kBlockCode, &n);
}
void lib_read_fifo()
{
    int16_t n = 0;
    orv_k5216A_ReadFIFO(kSlot, buffer(), kBlock, &n);
}
void lib_block_mode()
{
    int32_t n = 0;
    orv_k5216A_ReadFIFO_BlockMode(kSlot, buffer(), kBlock, &n);
}
void raw_in_isr() { bare_in_isr(buffer()); }
void raw_read_fifo() { bare_read_fifo(buffer(), kBlock); }
void raw_block_mode() { bare_block_mode(buffer(), kBlock); }

template <void (*Block)()>
void blocks(unsigned samples)
{
    for (unsigned done = 0; done < samples; done += kBlock)
        Block();
}

// Each reader next to its bare loop.
const Section kSections[][2] = {
    {{"InISR", blocks<lib_in_isr>}, {"bare InISR", blocks<raw_in_isr>}},
    {{"ReadFIFO", blocks<lib_read_fifo>}, {"bare ReadFIFO", blocks<raw_read_fifo>}},
    {{"BlockMode", blocks<lib_block_mode>}, {"bare BlockMode", blocks<raw_block_mode>}},
};
const Device kDevices[] = {Device::Fast, Device::Model};
const char *name_of(Device d) { return d == Device::Fast ? "fast" : "model"; }

// The host calls of one block, as (call, offset, value) triples.
std::vector<std::string> calls_of(const Section &s, Device d)
{
    plug(d, 2 * kBlock);
    orvhost::trace_clear();
    orvhost::trace_enable(true);
    s.run(kBlock);
    orvhost::trace_enable(false);
    std::vector<std::string> out;
    for (const orvhost::TraceEntry &e : orvhost::trace())
        out.push_back(std::string(orvhost::call_name(e.call)) + " " + std::to_string(e.offset) + " " +
                      std::to_string(e.value));
    return out;
}

bool same_host_calls()
{
    bool same = true;
    for (const auto &pair : kSections)
        for (Device d : kDevices) {
            const std::vector<std::string> lib = calls_of(pair[0], d), raw = calls_of(pair[1], d);
            if (lib != raw || lib.empty()) {
                std::fprintf(stderr, "bench_fifo: %s/%s makes other host calls than its bare loop (%zu, %zu)\n",
                             pair[0].name, name_of(d), lib.size(), raw.size());
                same = false;
            }
        }
    return same;
}

// ---- callgrind: one collected section per reader and device ----------------------------

void measure_with_callgrind()
{
    for (const auto &pair : kSections)
        for (Device d : kDevices)
            for (const Section &s : pair) {
                plug(d, kSamples);
                const std::string name = std::string(s.name) + "/" + name_of(d);
                CALLGRIND_ZERO_STATS;
                CALLGRIND_TOGGLE_COLLECT;
                s.run(kSamples);
                CALLGRIND_TOGGLE_COLLECT;
                CALLGRIND_DUMP_STATS_AT(name.c_str());
            }
    std::printf("samples per section: %u\n", kSamples);
    orvhost::reset();
}

// ---- Google Benchmark: the same sections, wall time per sample -------------------------

void BM_Section(benchmark::State &state, Section s, Device d)
{
    for (auto _ : state) {
        state.PauseTiming();
        plug(d, kSamples);
        state.ResumeTiming();
        s.run(kSamples);
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
    orvhost::reset();
}

}  // namespace

int main(int argc, char **argv)
{
    if (!same_host_calls())
        return 1;
    if (RUNNING_ON_VALGRIND) {
        measure_with_callgrind();
        return 0;
    }
    for (const auto &pair : kSections)
        for (Device d : kDevices)
            for (const Section &s : pair)
                benchmark::RegisterBenchmark((std::string(s.name) + "/" + name_of(d)).c_str(), BM_Section, s, d);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
