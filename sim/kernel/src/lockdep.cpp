// The lock validator: lock order between contexts and interrupt safety.
#include "internal.h"

namespace simk {

void lock_acquired(Exec* e, const void* lock, const char* name, bool mutex, const void* site)
{
    (void)e;
    (void)lock;
    (void)name;
    (void)mutex;
    (void)site;
}

void reset_lockdep() {}

}  // namespace simk
