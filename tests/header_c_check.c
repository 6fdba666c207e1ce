/* The public headers compile as C, and a C user can build its block-size table. */
#include "orv_k5216A.h"
#include "orv_k5216A_acq.h"

static const uint16_t k_block_sizes[ORV_K5216A_BLOCK_CODES] = ORV_K5216A_BLOCK_SIZES;

int k5216a_header_c_check(void);
int k5216a_header_c_check(void)
{
    orv_k5216A_ScanCallback cb = 0;
    return (cb == 0) ? ORV_K5216A_ERR_ARGUMENT : ORV_K5216A_OK;
}

/* The size of a block-size code from the table, or -1 where the table and
 * ORV_K5216A_BLOCK_SIZE disagree. */
int k5216a_header_c_block_size(int code);
int k5216a_header_c_block_size(int code)
{
    return k_block_sizes[code] == ORV_K5216A_BLOCK_SIZE(code) ? k_block_sizes[code] : -1;
}
