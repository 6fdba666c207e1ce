/* record_two_modules.c - inputs 0 and 1 of the modules in slots 0 and 1,
 * 12.5 kHz each, 2 s long, started together, recorded to one HDF5 file (where
 * the engine writes CSV only, as on Windows, to a CSV file per slot), or to
 * the file named on the command line. */
#include "orv_k5216A_acq.h"

#include <stdio.h>

int main(int argc, char **argv)
{
    /* two_modules.csv becomes two_modules-slot0.csv and two_modules-slot1.csv */
    const char *outputs[] = {argc > 1 ? argv[1] : orv_k5216A_acq_has_hdf5() ? "two_modules.h5" : "two_modules.csv"};
    orv_k5216A_acq_slot_config slots[2] = {{0}};
    orv_k5216A_acq_config config = {0};
    orv_k5216A_acq *acq = NULL;
    orv_k5216A_acq_slot_status status;
    int i;
    for (i = 0; i < 2; ++i) {
        orv_k5216A_Init(i);
        slots[i].slot = i;
        slots[i].count = 2;
        slots[i].channels[1] = 1;   /* channel 0, then 1, both at the gain code 0 (±10 V) */
        slots[i].rate = 12500;
        slots[i].readout = ORV_K5216A_ACQ_READOUT_IRQ;
        slots[i].duration_s = 2.0;
    }
    config.slots = slots;
    config.slot_count = 2;
    config.outputs = outputs;
    config.output_count = 1;
    if (orv_k5216A_acq_create(&config, &acq) != ORV_K5216A_ACQ_OK || orv_k5216A_acq_start(acq) != ORV_K5216A_ACQ_OK) {
        fprintf(stderr, "%s\n", orv_k5216A_acq_message(acq));
        return 1;
    }
    while (orv_k5216A_acq_wait(acq, 1000) == ORV_K5216A_ACQ_TIMEOUT) {}
    for (i = 0; i < 2; ++i) {
        orv_k5216A_acq_status(acq, i, &status);
        printf("slot %d: %llu samples, %s\n", status.slot, (unsigned long long)status.samples, status.message);
    }
    return orv_k5216A_acq_destroy(acq) == ORV_K5216A_ACQ_OK ? 0 : 1;
}
