// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/cpu_features.h"

#include <sched.h>

#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zorvex {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// Asks cpuid afresh at each call, with nothing cached, and counts the cores open to this process;
// a leaf the processor lacks reads as the feature being absent.
bool Leaf1EdxBit(unsigned bit) {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return ((edx >> bit) & 1u) != 0;
}

bool Avx2Usable() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  // Must come before xgetbv, which faults as an invalid opcode unless OSXSAVE (bit 27) is set.
  const unsigned osxsaveAndAvx = (1u << 27) | (1u << 28);
  if ((ecx & osxsaveAndAvx) != osxsaveAndAvx) return false;
  unsigned xcr0Low = 0, xcr0High = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  // Both bits are needed: an XCR0 of 3 leaves 2 after the mask and is refused.
  if ((xcr0Low & 6u) != 6u) return false;  // XMM and YMM state
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return ((ebx >> 5) & 1u) != 0;
}
#else
bool Leaf1EdxBit(unsigned) { return false; }
bool Avx2Usable() { return false; }
#endif

}  // namespace

bool CpuHasMmx() { return Leaf1EdxBit(23); }
bool CpuHasSse2() { return Leaf1EdxBit(26); }
bool CpuHasAvx2() { return Avx2Usable(); }

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  // Reached when the affinity call fails, as with more processors than cpu_set_t holds; this count
  // may be 0.
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace zorvex
