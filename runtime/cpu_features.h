// SPDX-License-Identifier: LGPL-2.1-or-later
// Processor features, read with cpuid leaf 1 on x86 (the only place that
// includes <cpuid.h>). On other processors every cpuid query answers false.
#pragma once

namespace zorvex {

// cpuid leaf 1, EDX bit 23.
bool CpuHasMmx();
// cpuid leaf 1, EDX bit 26.
bool CpuHasSse2();
// cpuid leaf 7, EBX bit 5, with the system saving the YMM registers (leaf 1
// ECX bits 27 and 28, XCR0 bits 1 and 2).
bool CpuHasAvx2();
// Processors this process may run on (its affinity mask, so `taskset`
// counts), at least 1.
int UsableCores();

}  // namespace zorvex
