// Allocation-failure torture: this program's global operator new (and, where
// no sanitizer owns it, malloc) fails one chosen allocation. Armed in a child
// process that runs one job, so every allocation counted is the job's.
#pragma once

namespace veldra::torture {

// From now on count allocations from 1; allocation `n` fails (a bad_alloc
// from operator new, a null from its nothrow forms and from malloc). The
// ones before and after it succeed. The malloc family is counted only when
// asked and where countsMalloc().
void failAllocation(long n, bool countMalloc);
// Stops counting and failing; returns how many allocations were counted.
long disarmAllocationFailure();
// Which allocation failed since failAllocation: none yet, one of operator
// new, or one of the C runtime (malloc, calloc, realloc), whose caller sees
// a failed call rather than an exception.
enum class FailedAllocation { kNone, kOperatorNew, kMalloc };
FailedAllocation failedAllocation();
// Whether malloc, calloc and realloc can be counted (not under
// AddressSanitizer, which owns them).
bool countsMalloc();

}  // namespace veldra::torture
