// The race detector's settings (VX_TSAN), compiled into every program that
// links the emulation: the runtime reads them from the program itself. Only
// the modules are instrumented: the copies the emulation, the board and the
// tests make for themselves through the C library are not checked.
extern "C" {

const char* __tsan_default_options()
{
    return "ignore_interceptors_accesses=1 history_size=4";
}

}  // extern "C"
