// The library's load and unload. The port's entry point (DllMain on Windows,
// constructor and destructor functions elsewhere) calls these, which the
// library itself defines. Built only into the shared library.
#pragma once

void OnLibraryAttach();
void OnLibraryDetach();
