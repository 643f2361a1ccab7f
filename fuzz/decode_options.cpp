// Sanitizer settings of the decoding program in the fuzz build. The
// decoding library keeps some of its allocations until the process ends;
// the program lives for one decoding, so those are no finding.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
