// bench_calls.cpp - host calls per operation: every exported operation runs
// once on the module model with the host's trace on, and its slot-base
// lookups, register reads, register writes and other host calls are set
// against the counts that the register protocol fixes for it. Prints a
// Markdown table; a row whose register accesses differ from the protocol is
// a finding. Slot-base lookups are counted where the protocol says "refresh
// the slot base"; the library may ask more often (an extra lookup is no bus
// cycle), which the table shows without calling it a finding.
//
// The module is a healthy voltage module with a factory EEPROM whose busy
// bit reads 1 for no status read (one status read per command) and whose
// write cycle lasts three polls; the FIFO holds samples where a reader needs
// them.
#include "k5216a_model.h"
#include "orv_host.h"
#include "orv_k5216A.h"
#include "protocol_costs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// One slot serves every row: fresh_module plugs the model here and the setups and calls address
// the same number, so the two must change together.
constexpr int32_t kSlot = 3;

using k5216a_test::Calls;
using namespace k5216a_test::cost;

// The module's write cycle lasts three polls.
constexpr uint64_t kWritePolls = 3;
// These costs count the acknowledge polls of a write cycle. Nothing in fresh_module sets the
// model's cycle length, so kWritePolls has to agree with what a newly plugged model does;
// otherwise the rows that write the EEPROM would show up as findings.
constexpr Calls kByteWrite = byte_write(kWritePolls);
constexpr Calls kWordWrite = word_write(kWritePolls);
// Shared by GetFirmwareVer_L2 and GetSingleEndJumper, which are held to the same counts.
constexpr Calls kInfoQuery = info_query();
constexpr Calls kUninstall = uninstall();
constexpr Calls kInit = init();

// Setup and call are kept apart so that measure can trace the call alone: whatever an operation
// needs beforehand belongs in setup, or its accesses are counted against the operation.
struct Row {
    std::string op;
    // Written as sums and multiples of the protocol's cost constants; an empty {} means that no
    // host call at all is expected.
    Calls expected;
    std::function<void()> setup;   // runs with the trace off
    std::function<void()> call;
};

// Replaced on each fresh_module, and held at file scope so that the reference lasts beyond the
// setup, while the traced call runs.
std::shared_ptr<orvsim::K5216AControl> g_mod;

// Leaves the module plugged but the library not yet initialised on it, which is the state the Init
// row needs to trace Init itself.
void fresh_module()
{
    // The reset comes first, so that the clock, the delivery mode and the module set below apply
    // to a clean host and nothing carries over from the previous row.
    orvhost::reset();
    orvhost::set_clock(orvhost::ClockMode::Deterministic);
    orvhost::set_delivery(orvhost::Delivery::Manual);
    g_mod = orvsim::plug_module(kSlot);
    // With no busy answer each command polls the status once. Busy answers would add register
    // reads, and the counts would no longer match the fixed ones.
    g_mod->set_busy_reads(0);
    g_mod->set_signal(0, orvsim::Signal::counting());
}

// Init runs here, before measure clears the trace, so its accesses are not charged to the
// operation under test.
void ready_module()
{
    fresh_module();
    orv_k5216A_Init(kSlot);
}

// A scan of input 0 stopped with `samples` in the FIFO.
void fifo_holding(unsigned samples)
{
    // A fresh module for each use, so samples left over from an earlier row cannot change the
    // count.
    ready_module();
    const int16_t ch = 0, gain = 0;
    float rate;
    orv_k5216A_ConfigBurstScan(kSlot, &ch, &gain, 1, 125000.0f, ORV_K5216A_SCAN_MODE_2, 0, 0, &rate);
    orv_k5216A_StartBurstScan(kSlot);
    // At 125000 samples a second one sample takes 8000 ns: for 100 samples the clock moves on by
    // 800000 ns.
    orvhost::advance(8000ull * samples);
    // Stopping fixes the FIFO's content before the reader is traced, so time that passes during
    // the reading adds no samples.
    orv_k5216A_StopBurstScan(kSlot);
}

// The dump and the leftover-sample message print to standard output; the
// table keeps it to itself.
class QuietStdout {
public:
    // The copy of descriptor 1 is taken in the initialiser, before the body points 1 elsewhere; it
    // is the only way back to the real output.
    QuietStdout() : saved_(dup(1))
    {
        // Text already buffered must leave for the real output now, or it would go to /dev/null
        // with the rest.
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        // Descriptor 1 keeps /dev/null open by itself, so the extra descriptor can go.
        close(null);
    }
    ~QuietStdout()
    {
        // Flushed while 1 still points to /dev/null. After the dup2 below, whatever the operation
        // left in the buffer would land in the table's output.
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    // Owned by this object: opened by dup in the constructor, closed in the destructor.
    int saved_;
};

// Runs one row and sorts its trace into the four counters. Rows run one after another on the same
// host, so the trace is cleared after the setup and switched on only around the call.
Calls measure(const Row &r)
{
    // Declared first so that it covers the setup as well as the call; output is restored when the
    // function returns.
    QuietStdout quiet;
    r.setup();
    orvhost::trace_clear();
    orvhost::trace_enable(true);
    r.call();
    orvhost::trace_enable(false);
    Calls c;
    for (const orvhost::TraceEntry &e : orvhost::trace()) {
        switch (e.call) {
        case orvhost::Call::GetSlotOffset: ++c.lookups; break;
        case orvhost::Call::Inp: ++c.reads; break;
        case orvhost::Call::Outp: ++c.writes; break;
        // Any call that is not a lookup or a port access lands here, so an unforeseen host call
        // also makes the row a finding.
        default: ++c.other; break;
        }
    }
    return c;
}

// Empty on purpose of counting: InstallBurstScanISR needs an address to install, and a body with
// host calls could add to the trace.
void ORV_K5216A_CALL callback(int32_t) {}

// Rows with the setup `none` run on whatever state the row before them left, so the order of the
// table matters to them. The others build their own module.
std::vector<Row> rows()
{
    // Static because the lambdas run from main, after this function has returned; automatic
    // variables captured by reference would be gone by then.
    static int16_t i16;
    static float f32;
    static char date[ORV_K5216A_LIB_DATE_SIZE];
    static uint16_t samples[2048];
    static int16_t count16;
    static int32_t count32;
    static const int16_t list_ch[4] = {0, 1, 2, 3}, list_gain[4] = {0, 1, 2, 4};
    auto none = [] {};
    // The channel and gain must equal those of the rows marked cached. Any other pair would make
    // the traced call a new selection, which for Set_ChannelGain costs kClear + kCommand * 2
    // instead of a single kCommand.
    auto cached = [] {   // a first reading of channel 2 at +-5 V made the selection
        ready_module();
        orv_k5216A_ReadADRaw(kSlot, 2, 1, reinterpret_cast<uint16_t *>(&i16));
    };
    // Each entry gives name, expected counts, setup and call. The three FIFO readers show how the
    // counts are built for the same 64 samples: ReadFIFO is fixed at 4 * 64 = 256 reads,
    // ReadFIFO_BlockMode at 3 * 64 = 192 and ReadFIFO_InISR at 3 + 2 * 64 = 131.
    std::vector<Row> v = {
        {"Init", kInit, fresh_module, [] { orv_k5216A_Init(kSlot); }},
        {"GetFirmwareVer_L1", kRefresh + kRead, ready_module, [] { orv_k5216A_GetFirmwareVer_L1(kSlot); }},
        {"GetFirmwareVer_L2", kInfoQuery, ready_module, [] { orv_k5216A_GetFirmwareVer_L2(kSlot); }},
        {"GetSingleEndJumper", kInfoQuery, ready_module, [] { orv_k5216A_GetSingleEndJumper(kSlot); }},
        {"GetLibVersion", {}, none, [] { orv_k5216A_GetLibVersion(); }},
        {"GetLibDate", {}, none, [] { orv_k5216A_GetLibDate(date); }},
        {"ClearFIFO", kClear, ready_module, [] { orv_k5216A_ClearFIFO(kSlot); }},
        {"Set_ChannelGain (new selection)", kClear + kCommand * 2, ready_module,
         [] { orv_k5216A_Set_ChannelGain(kSlot, 2, 1); }},
        {"Set_ChannelGain (cached)", kCommand, cached, [] { orv_k5216A_Set_ChannelGain(kSlot, 2, 1); }},
        {"ReadADRaw (new selection)", kClear + kCommand * 2 + kSampleWord, ready_module,
         [] { orv_k5216A_ReadADRaw(kSlot, 2, 1, reinterpret_cast<uint16_t *>(&i16)); }},
        {"ReadADRaw (cached)", kCommand + kSampleWord, cached,
         [] { orv_k5216A_ReadADRaw(kSlot, 2, 1, reinterpret_cast<uint16_t *>(&i16)); }},
        {"ReadAIHex (cached)", kCommand + kSampleWord, cached, [] { orv_k5216A_ReadAIHex(kSlot, 2, 1, &i16); }},
        {"ReadAI (cached)", kCommand + kSampleWord, cached, [] { orv_k5216A_ReadAI(kSlot, 2, 1, &f32); }},
        {"CalibrateDataHex", {}, none, [] { orv_k5216A_CalibrateDataHex(kSlot, 1, 1000, &i16); }},
        {"CalibrateData", {}, none, [] { orv_k5216A_CalibrateData(kSlot, 1, 1000, &f32); }},
        {"Calibrate_CH_mA_Hex", {}, none, [] { orv_k5216A_Calibrate_CH_mA_Hex(kSlot, 1, 1000, &i16); }},
        {"Calibrate_CH_mA", {}, none, [] { orv_k5216A_Calibrate_CH_mA(kSlot, 1, 1000, &f32); }},
        {"ReadGainOffset", kByteRead * 4, ready_module,
         [] { orv_k5216A_ReadGainOffset(kSlot, 1, reinterpret_cast<uint16_t *>(&count16), &i16); }},
        {"SetGainOffset_Info (gain code 1)", kWordWrite * 2, ready_module,
         [] { orv_k5216A_SetGainOffset_Info(kSlot, 1, 32768, 0); }},
        {"SetGainOffset_Info (gain code 2)", kWordWrite * 4, ready_module,
         [] { orv_k5216A_SetGainOffset_Info(kSlot, 2, 32768, 0); }},
        {"Read_mA_GainOffset", kByteRead * 4, ready_module,
         [] { orv_k5216A_Read_mA_GainOffset(kSlot, 3, reinterpret_cast<uint16_t *>(&count16), &i16); }},
        {"Set_mA_GainOffset_Info (channel 3)", kWordWrite * 2, ready_module,
         [] { orv_k5216A_Set_mA_GainOffset_Info(kSlot, 3, 32768, 0); }},
        {"Set_mA_GainOffset_Info (channel 0)", kWordWrite * 10, ready_module,
         [] { orv_k5216A_Set_mA_GainOffset_Info(kSlot, 0, 32768, 0); }},
        {"ConfigBurstScan (4 entries)", kCommand * 2 + kClear + kWrite + kCommand * (3 + 4), ready_module,
         [] { orv_k5216A_ConfigBurstScan(kSlot, list_ch, list_gain, 4, 1000.0f, 1, 0, 0, &f32); }},
        {"StartBurstScan (start source 0)", kStopUnlockClear * 2 + kRead * 2 + kCommand * 2, ready_module,
         [] { orv_k5216A_StartBurstScan(kSlot); }},
        {"StartBurstScan (start source 1)", kStopUnlockClear * 2 + kRead * 2 + kCommand + host(2),
         [] {
             // The scan is configured with start source 1 in the setup, so only the start is
             // traced. The row above starts without any configuration after Init.
             ready_module();
             orv_k5216A_ConfigBurstScan(kSlot, list_ch, list_gain, 4, 1000.0f, 1, 1, 0, &f32);
         },
         [] { orv_k5216A_StartBurstScan(kSlot); }},
        {"StopBurstScan", kCommand, ready_module, [] { orv_k5216A_StopBurstScan(kSlot); }},
        {"ReadFIFO (64 of 100 samples)", kRefresh + kRead * (4 * 64), [] { fifo_holding(100); },
         [] { orv_k5216A_ReadFIFO(kSlot, samples, 64, &count16); }},
        {"ReadFIFO_BlockMode (64 of 100)", kRefresh + kRead * (3 * 64), [] { fifo_holding(100); },
         [] { orv_k5216A_ReadFIFO_BlockMode(kSlot, samples, 64, &count32); }},
        {"ReadFIFO_InISR (block of 64)", kRefresh + kRead * (3 + 2 * 64), [] { fifo_holding(100); },
         [] { orv_k5216A_ReadFIFO_InISR(kSlot, samples, 3, &count16); }},
        {"UnLockFIFO", kCommand + kWrite, ready_module, [] { orv_k5216A_UnLockFIFO(kSlot); }},
        {"InstallBurstScanISR", kRefresh + kWrite + kRefresh + kWrite * 2 + host(4), ready_module,
         [] { orv_k5216A_InstallBurstScanISR(kSlot, callback, 3); }},
        {"UnInstallBurstScanISR", kUninstall, ready_module, [] { orv_k5216A_UnInstallBurstScanISR(kSlot); }},
        {"ClearInt", kRefresh + kWrite, ready_module, [] { orv_k5216A_ClearInt(kSlot); }},
        {"EEP_ReadWord", kByteRead * 2, ready_module, [] { orv_k5216A_EEP_ReadWord(kSlot, 0, 40); }},
        {"EEP_WriteWord", kWordWrite, ready_module, [] { orv_k5216A_EEP_WriteWord(kSlot, 0, 40, 0x1234); }},
        {"SaveDefaultSetting (gain code 1)", kWordWrite * 2, ready_module,
         [] { orv_k5216A_SaveDefaultSetting(kSlot, 1, 32768, 0, 1); }},
        {"LoadDefaultSetting", kByteRead * 4, ready_module,
         [] { orv_k5216A_LoadDefaultSetting(kSlot, 1, reinterpret_cast<uint16_t *>(&count16), &i16, 0); }},
        {"SaveDefault_mA_Setting (channel 3)", kWordWrite * 2, ready_module,
         [] { orv_k5216A_SaveDefault_mA_Setting(kSlot, 3, 32768, 0, 1); }},
        {"LoadDefault_mA_Setting", kByteRead * 4, ready_module,
         [] { orv_k5216A_LoadDefault_mA_Setting(kSlot, 3, reinterpret_cast<uint16_t *>(&count16), &i16, 0); }},
        {"RecoverDefaultSetting (voltage)", kByteRead * 20 + kWordWrite * 12, ready_module,
         [] { orv_k5216A_RecoverDefaultSetting(kSlot, 0); }},
        {"SaveUserDate", kWordWrite * 3, ready_module, [] { orv_k5216A_SaveUserDate(kSlot, 2016, 9, 8); }},
        {"LoadUserDate", kByteRead * 6, ready_module,
         [] {
             uint16_t a, b, c;
             orv_k5216A_LoadUserDate(kSlot, &a, &b, &c);
         }},
        {"SaveDefaultDate", kWordWrite * 3, ready_module, [] { orv_k5216A_SaveDefaultDate(kSlot, 2016, 9, 8); }},
        {"LoadDefaultDate", kByteRead * 6, ready_module,
         [] {
             uint16_t a, b, c;
             orv_k5216A_LoadDefaultDate(kSlot, &a, &b, &c);
         }},
        {"SaveMark", kWordWrite, ready_module, [] { orv_k5216A_SaveMark(kSlot); }},
        {"HasSaveMark", kByteRead * 2, ready_module, [] { orv_k5216A_HasSaveMark(kSlot); }},
        {"DumpEEP", kByteRead * 256, ready_module, [] { orv_k5216A_DumpEEP(kSlot); }},
    };
    return v;
}

// A match prints one number; a difference puts the expected one in brackets, so 5 lookups against
// 3 read "5 (3)".
std::string cell(unsigned got, unsigned want)
{
    return got == want ? std::to_string(got) : std::to_string(got) + " (" + std::to_string(want) + ")";
}

}  // namespace

int main()
{
    // Reported in the closing sentence only; the exit status stays 0 however many there are.
    int findings = 0;
    std::vector<std::string> lines;
    for (const Row &r : rows()) {
        const Calls got = measure(r), want = r.expected;
        const bool accesses_ok = got.reads == want.reads && got.writes == want.writes && got.other == want.other;
        // Accesses are judged before lookups, so a row that differs in both is a finding.
        const char *verdict = !accesses_ok ? "**finding**" : got.lookups != want.lookups ? "extra lookups" : "as fixed";
        findings += !accesses_ok;
        // snprintf cuts a row at 255 characters, newline included, so operation names have to stay
        // short.
        char line[256];
        std::snprintf(line, sizeof line, "| %s | %s | %s | %s | %s | %s |\n", r.op.c_str(),
                      cell(got.lookups, want.lookups).c_str(), cell(got.reads, want.reads).c_str(),
                      cell(got.writes, want.writes).c_str(), cell(got.other, want.other).c_str(), verdict);
        lines.push_back(line);
    }
    // The counts were copied out of the trace row by row, so the reset costs the table nothing.
    orvhost::reset();
    std::printf("| operation | slot-base lookups | register reads | register writes | other host calls | |\n");
    std::printf("|---|---:|---:|---:|---:|---|\n");
    // fputs takes the finished line as it is; as a printf format, a percent sign in an operation's
    // name would be interpreted.
    for (const std::string &l : lines)
        std::fputs(l.c_str(), stdout);
    std::printf("\nCounts in brackets: what the register protocol fixes, where the library differs. "
                "Operations whose register accesses differ: %d.\n",
                findings);
    return 0;
}
