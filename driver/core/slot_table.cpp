// slot_table.cpp - per-slot state of the library, zero at load.
#include "module.h"

namespace k5216a {

Slot g_slot[kSlots];

}  // namespace k5216a
