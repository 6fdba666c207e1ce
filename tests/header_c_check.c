/* The public header compiles as C. */
#include "orv_k5216A.h"

int k5216a_header_c_check(void);
int k5216a_header_c_check(void)
{
    orv_k5216A_ScanCallback cb = 0;
    return (cb == 0) ? ORV_K5216A_ERR_ARGUMENT : ORV_K5216A_OK;
}
