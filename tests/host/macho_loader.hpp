// A small loader for macOS plug-in files, so that the tests run a Mach-O
// file's own machine code on Linux: the slice of this process's processor
// (x86-64 natively, arm64 under qemu-user) mapped, rebased and bound as
// dyld does it, its initialisers run. It reads what ld64.lld-14 writes for
// a bundle: segments, LC_DYLD_INFO(_ONLY) rebase and bind opcodes (lazy
// binds bound at load, weak binds to the host where it has the name) and
// a symbol table; a file with chained fixups is refused by name.
#pragma once

#include <string>

namespace macho {

// An imported name as the file spells it (with its leading underscore)
// and whether the file looks it up in the host application (flat lookup)
// rather than in a library it names; returns null to refuse the name.
using resolver = void *(*)(const char *name, bool flat);

struct image;

// Loads the file's slice for this processor, a universal or a thin file.
// Null on failure, with the reason in `error`.
image *load(const std::string &path, resolver resolve, std::string &error);
// The address of a symbol the image defines and exports ("_x_setup"), or null.
void *symbol(const image *img, const char *name);

}  // namespace macho
