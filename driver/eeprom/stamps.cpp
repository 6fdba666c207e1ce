// stamps.cpp - the two date stamps, the save mark and the dump of block 0.
#include "eeprom.h"
#include "module.h"

#include <cstdio>

namespace k5216a {

namespace {

// Sets the span of a stamp: three words take six bytes, so the user date fills 100-105 and the
// default date starts right behind it at 106. A fourth word would overwrite the neighbouring
// field.
constexpr int kDateWords = 3;

// Words as the caller passes them, in that order; never interpreted.
int32_t save_date(int32_t slot, uint16_t address, const int32_t (&words)[kDateWords])
{
    int32_t rc = ORV_K5216A_OK;
    // Only the low 16 bits of each word are stored, so 65537 is written as 1. A failed write does
    // not end the loop; the remaining words are still sent and the first failure is returned.
    for (int i = 0; i < kDateWords; ++i)
        keep_first_failure(&rc, write_word_at(slot, kEepLayoutBlock, static_cast<uint16_t>(address + 2 * i),
                                              static_cast<uint16_t>(words[i])));
    return rc;
}

// Every pointer must be non-null, since each is written without a check here; both callers test
// all three first.
void load_date(int32_t slot, uint16_t address, uint16_t *const (&words)[kDateWords])
{
    for (int i = 0; i < kDateWords; ++i)
        *words[i] = read_word_at(slot, kEepLayoutBlock, static_cast<uint16_t>(address + 2 * i));
}

}  // namespace

}  // namespace k5216a

using namespace k5216a;

extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_SaveUserDate(int32_t slot, int32_t first, int32_t second,
                                                                         int32_t third)
{
    if (!valid_slot(slot))
        return ORV_K5216A_ERR_ARGUMENT;
    return save_date(slot, kAddrUserDate, {first, second, third});
}

extern "C" ORV_K5216A_API void ORV_K5216A_CALL orv_k5216A_LoadUserDate(int32_t slot, uint16_t *first,
                                                                      uint16_t *second, uint16_t *third)
{
    // With no return value, a refused call shows only in the outputs, which keep their old
    // contents.
    if (valid_slot(slot) && first != nullptr && second != nullptr && third != nullptr)
        load_date(slot, kAddrUserDate, {first, second, third});
}

extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_SaveDefaultDate(int32_t slot, int32_t first,
                                                                            int32_t second, int32_t third)
{
    if (!valid_slot(slot))
        return ORV_K5216A_ERR_ARGUMENT;
    return save_date(slot, kAddrDefaultDate, {first, second, third});
}

extern "C" ORV_K5216A_API void ORV_K5216A_CALL orv_k5216A_LoadDefaultDate(int32_t slot, uint16_t *first,
                                                                         uint16_t *second, uint16_t *third)
{
    if (valid_slot(slot) && first != nullptr && second != nullptr && third != nullptr)
        load_date(slot, kAddrDefaultDate, {first, second, third});
}

extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_SaveMark(int32_t slot)
{
    if (!valid_slot(slot))
        return ORV_K5216A_ERR_ARGUMENT;
    // The date saves leave the mark alone; it is set only when the caller asks for it here.
    return write_word_at(slot, kEepLayoutBlock, kAddrSaveMark, kSaveMark);
}

extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_HasSaveMark(int32_t slot)
{
    if (!valid_slot(slot))
        return ORV_K5216A_ERR_ARGUMENT;
    // Compare the result with 1 rather than testing for non-zero, because a bad slot returns an
    // error code.
    return read_word_at(slot, kEepLayoutBlock, kAddrSaveMark) == kSaveMark ? 1 : 0;
}

// One line per word of block 0 that is not erased; words above 0xF000 print
// as signed values (0xF001 to 0xFFFE as -4095 to -2).
extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_DumpEEP(int32_t slot)
{
    if (!valid_slot(slot))
        return ORV_K5216A_ERR_ARGUMENT;
    for (unsigned a = 0; a < kEepBlockBytes; a += 2) {
        uint16_t w = read_word_at(slot, kEepLayoutBlock, static_cast<uint16_t>(a));
        // A stored offset of -1 has the same bits as an erased word, so it is skipped too.
        if (w == 0xFFFF)
            continue;
        // An offset of -5 is stored as 0xFFFB and prints as -5, but -5000 is 0xEC78, below the
        // limit, and prints as 60536.
        if (w > 0xF000)
            std::printf("[%03d][%d]\n", static_cast<int>(a), static_cast<int>(static_cast<int16_t>(w)));
        else
            std::printf("[%03d][%u]\n", static_cast<int>(a), static_cast<unsigned>(w));
    }
    return ORV_K5216A_OK;
}
