# vx_kernel_module(<name> SOURCES <c files> [INCLUDES <dirs>] [DEFINES <defs>] [RACES])
#
# Builds kernel C sources (CMake target kmod_<name>) as a loadable object
# ${CMAKE_BINARY_DIR}/modules/<name>.so
# against the kernel emulation's headers only (no libc headers), the way Kbuild
# builds a .ko. sim::insmod("<name>") loads it; every load gets fresh module data.
# RACES: checked for data races in the race detector's build (VX_TSAN).
set(VX_KERNEL_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/include CACHE INTERNAL "")
set(VX_KERNEL_API_DIR ${CMAKE_CURRENT_LIST_DIR}/api CACHE INTERNAL "")
set(VX_KERNEL_MODULE_DIR ${CMAKE_BINARY_DIR}/modules CACHE INTERNAL "")

function(vx_kernel_module name)
  cmake_parse_arguments(M "RACES" "" "SOURCES;INCLUDES;DEFINES" ${ARGN})
  set(modc ${CMAKE_CURRENT_BINARY_DIR}/${name}.mod.c)
  file(GENERATE OUTPUT ${modc} CONTENT
"/* generated: the module object, as modpost writes it */
#include <linux/module.h>
struct module __this_module = {
\t.state = MODULE_STATE_UNFORMED,
\t.name = \"${name}\",
};
")
  add_library(kmod_${name} MODULE ${M_SOURCES} ${modc})
  set_target_properties(kmod_${name} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${name}
    SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${VX_KERNEL_MODULE_DIR}
    C_STANDARD 11
    C_EXTENSIONS ON)
  target_include_directories(kmod_${name} BEFORE PRIVATE ${M_INCLUDES} ${VX_KERNEL_INCLUDE_DIR} ${VX_KERNEL_API_DIR})
  target_compile_definitions(kmod_${name} PRIVATE __KERNEL__ MODULE KBUILD_MODNAME="${name}"
                             ${M_DEFINES})
  # Kernel C: no libc headers; the warnings the kernel itself switches off.
  target_compile_options(kmod_${name} PRIVATE
    -nostdinc -ffreestanding -fno-common -fno-strict-aliasing -fno-delete-null-pointer-checks
    -fno-optimize-sibling-calls
    -Wno-unused-parameter -Wno-sign-compare -Wno-missing-field-initializers
    -Wno-pointer-sign -Wno-type-limits -Wno-shift-negative-value
    -Werror=implicit-function-declaration -Werror=incompatible-pointer-types)
  if(VX_TSAN AND M_RACES)
    set(racec ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/src/tsan_module.c)
    target_sources(kmod_${name} PRIVATE ${racec})
    target_compile_options(kmod_${name} PRIVATE -fsanitize=thread)
    set_source_files_properties(${racec} PROPERTIES COMPILE_OPTIONS -fno-sanitize=thread)
  endif()
  # Bind a module's own symbols inside it, so exports made global do not
  # capture another module's init_module or __this_module.
  target_link_options(kmod_${name} PRIVATE -nostdlib -Wl,-Bsymbolic)
endfunction()
