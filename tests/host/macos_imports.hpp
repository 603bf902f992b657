// What a macOS plug-in file's imports bind to when the test host loads it
// through the Mach-O loader (macho_loader.hpp).
#pragma once

namespace testhost {

// The import `name` (Mach-O spelling, with its underscore): a host call
// looked up in the host (`flat`) binds to the test host's own definition,
// where a variadic one has an entry for the caller's convention; a name of
// the libSystem list binds to the C library. Anything else: null.
void *macos_import(const char *name, bool flat);

}  // namespace testhost
