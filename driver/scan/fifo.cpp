// fifo.cpp - reading the samples of a BurstScan out of the module's FIFO.
#include "module.h"
#include "scan.h"

#include <cstddef>

namespace k5216a {

namespace {

uint8_t status(int32_t slot) { return reg_read(slot, kRegStatus); }

bool data_ready(int32_t slot) { return status(slot) & kStatusDataReady; }

// Sample n of the call goes to buffer bytes 2n and 2n + 1.
void take_sample(int32_t slot, uint8_t *buffer, int32_t n)
{
    read_fifo_sample(slot, buffer + 2 * static_cast<std::size_t>(n));
}

// How a run of samples ends once a status read finds no data ready.
enum class FifoEnd {
    // While the scan runs: after a sample, one status read without data
    // ready ends the run (the next sample is still being converted).
    kFirstEmptyRead,
    // After the stop: only two status reads in a row without data ready end
    // the run, so the FIFO is read out.
    kTwoEmptyReads,
};

// Takes samples while the FIFO has data, storing sample n at buffer position
// n, up to the limit; never waits and never looks at the overflow bit.
// Returns the samples stored by the call so far. The end is a template
// argument, so each reader's loop is compiled for its own end.
template <FifoEnd End>
int32_t take_samples(int32_t slot, uint8_t *buffer, int32_t n, int32_t limit)
{
    for (;;) {
        if (data_ready(slot)) {
            take_sample(slot, buffer, n);
            if (++n >= limit)
                return n;
            if (End == FifoEnd::kTwoEmptyReads)
                continue;
        }
        if (!data_ready(slot))
            return n;
    }
}

// The one status read with which the readers that never wait begin: on
// overflow the scan is stopped (-6); without data ready -5; else 0.
int32_t first_look(int32_t slot)
{
    refresh_base(slot);
    const uint8_t st = status(slot);
    if (st & kStatusOverflow) {
        stop_scan(slot);
        return ORV_K5216A_ERR_OVERFLOW;
    }
    return (st & kStatusDataReady) ? ORV_K5216A_OK : ORV_K5216A_ERR_NO_DATA;
}

}  // namespace

}  // namespace k5216a

using namespace k5216a;

extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_ReadFIFO(int32_t slot, void *buffer, int16_t limit,
                                                                     int16_t *count)
{
    if (!valid_slot(slot) || buffer == nullptr || count == nullptr || limit < 1)
        return ORV_K5216A_ERR_ARGUMENT;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    *count = 0;
    const int32_t rc = first_look(slot);
    if (rc == ORV_K5216A_ERR_OVERFLOW)
        *count = static_cast<int16_t>(take_samples<FifoEnd::kTwoEmptyReads>(slot, out, 0, limit));
    else if (rc == ORV_K5216A_OK)
        *count = static_cast<int16_t>(take_samples<FifoEnd::kFirstEmptyRead>(slot, out, 0, limit));
    return rc;
}

// Waits, without a time limit, until the block is complete or the FIFO
// overflows.
extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_ReadFIFO_BlockMode(int32_t slot, void *buffer,
                                                                               int32_t wanted, int32_t *count)
{
    if (!valid_slot(slot) || buffer == nullptr || count == nullptr || wanted < 1)
        return ORV_K5216A_ERR_ARGUMENT;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    refresh_base(slot);
    *count = 0;
    int32_t n = 0;
    for (;;) {
        const uint8_t st = status(slot);
        if (st & kStatusOverflow)
            break;
        if (st & kStatusDataReady) {
            take_sample(slot, out, n);
            if (++n >= wanted) {
                *count = n;
                return ORV_K5216A_OK;
            }
        }
    }
    stop_scan(slot);
    *count = take_samples<FifoEnd::kTwoEmptyReads>(slot, out, n, wanted);
    return ORV_K5216A_ERR_OVERFLOW;
}

// One block, only when the FIFO's count shows it complete; never waits.
extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_ReadFIFO_InISR(int32_t slot, void *buffer,
                                                                           int16_t block_code, int16_t *count)
{
    if (!valid_slot(slot) || buffer == nullptr || count == nullptr || block_code < 0 ||
        block_code >= ORV_K5216A_BLOCK_CODES)
        return ORV_K5216A_ERR_ARGUMENT;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    *count = 0;
    const int32_t rc = first_look(slot);
    if (rc != ORV_K5216A_OK)
        return rc;
    const uint16_t block = kBlockSize[block_code];
    if (fifo_samples(slot) < block)
        return ORV_K5216A_ERR_BLOCK_PENDING;
    for (int32_t n = 0; n < block; ++n)
        take_sample(slot, out, n);
    *count = static_cast<int16_t>(block);
    return ORV_K5216A_OK;
}

extern "C" ORV_K5216A_API void ORV_K5216A_CALL orv_k5216A_UnLockFIFO(int32_t slot)
{
    if (!valid_slot(slot))
        return;
    stop_scan(slot);
    fifo_unlock(slot);
}
