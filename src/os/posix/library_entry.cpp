/*
 * Runs OnLibraryAttach when the shared object loads and OnLibraryDetach when it unloads.
 */
#include "os/library_entry.h"

namespace {

__attribute__((constructor)) void AttachLibrary() { OnLibraryAttach(); }
__attribute__((destructor)) void DetachLibrary() { OnLibraryDetach(); }

}  // namespace
