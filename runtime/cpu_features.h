// SPDX-License-Identifier: LGPL-2.1-or-later
// Processor features, read with cpuid leaf 1 on x86 (the only place that
// includes <cpuid.h>). On other processors every cpuid query answers false.
#pragma once

namespace zorvex {

// cpuid leaf 1, EDX bit 23.
bool CpuHasMmx();
// cpuid leaf 1, EDX bit 26.
bool CpuHasSse2();
// Processors this process may run on (its affinity mask, so `taskset`
// counts), at least 1.
int UsableCores();

}  // namespace zorvex
