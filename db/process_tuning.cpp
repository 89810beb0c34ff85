#include "db/process_tuning.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace db {

void tuneProcessForClientLibrary()
{
#ifdef __GLIBC__
    // The compressed protocol allocates and frees a large buffer for every packet; without
    // this glibc hands that memory back to the kernel and faults it in again each time,
    // which halves the speed of a row-by-row copy.
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

}  // namespace db
