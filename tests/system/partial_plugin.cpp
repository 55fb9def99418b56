// A library that looks like the plug-in but lacks two of its exports: the
// host must refuse it rather than call through a null pointer.
#include <cstdint>

extern "C" uint32_t GetInterfaceVersion(uint32_t* version) {
    *version = 100;
    return 1;
}
