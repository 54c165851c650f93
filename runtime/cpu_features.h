// Processor features, read with cpuid leaf 1 on x86 (the only place that
// includes <cpuid.h>). On other processors every query answers false.
#pragma once

namespace zorvex {

// cpuid leaf 1, EDX bit 23.
bool CpuHasMmx();
// cpuid leaf 1, EDX bit 26.
bool CpuHasSse2();

}  // namespace zorvex
