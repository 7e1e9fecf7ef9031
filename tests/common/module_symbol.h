// A symbol of a loaded module, as a test reaches it.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "sim.h"

namespace vxtest {

// The address of `name` in the loaded `module` as a T: a function or an
// object. A name the module does not have fails the test.
template <class T> T *sym(const std::string &module, const char *name)
{
    void *p = sim::module_symbol(module, name);
    EXPECT_NE(p, nullptr) << module << ": " << name;
    return reinterpret_cast<T *>(p);
}

}  // namespace vxtest
