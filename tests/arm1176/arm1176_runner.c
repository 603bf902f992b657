/* Runs a 32-bit ARM plug-in file's own code on an emulated ARM1176 (the
 * ARMv6 core of the Raspberry Pi Zero and 1), where Debian's armhf Pd,
 * ARMv7 code itself, cannot run:
 *   qemu-arm -cpu arm1176 arm1176_runner FILE CLASS   e.g. cyclerp~
 *   qemu-arm -cpu arm1176 arm1176_runner FILE --fixture
 * The runner is freestanding (no C library and no start files, which are
 * ARMv7 code in Debian's toolchain; system calls of its own) and built for
 * ARMv6 like the plug-ins. It loads FILE as the host's loader would (its
 * load segments, relocations against stand-ins for the host calls and the
 * C runtime calls the file imports), calls the class's setup routine, makes
 * an object, asks it for its per-block routine and runs that on some of the
 * golden cases (golden_vectors_test.cpp), each output bit compared with the
 * recording. With --fixture it calls fixture_tilde_setup(7, 2, 1.5) of a
 * fixture file instead: on an ARM1176 an ARMv7 instruction there kills the
 * process with SIGILL, which shows that the emulated core is the ARMv6 one.
 * Prints "ok: ..." and exits 0, or FAIL lines and exits 1. */
#include <m_pd.h>

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

/* ------------------------------------------------------------ system calls */

enum {
    nr_exit_group = 248,
    nr_read = 3,
    nr_write = 4,
    nr_open = 5,
    nr_close = 6,
    nr_mmap2 = 192,
    // Lies in the range ARM Linux keeps for calls of its own, which is why it is so far from the
    // others.
    nr_cacheflush = 0x0f0002
};

// Follows the ARM EABI: the call number goes in r7, the arguments in r0 to r5, and the result
// comes back in r0. There is no errno, so a failure shows as a small negative result that the
// caller has to check.
static long syscall6(long number, long a, long b, long c, long d, long e, long f)
{
    register long r0 __asm__("r0") = a;
    register long r1 __asm__("r1") = b;
    register long r2 __asm__("r2") = c;
    register long r3 __asm__("r3") = d;
    register long r4 __asm__("r4") = e;
    register long r5 __asm__("r5") = f;
    register long r7 __asm__("r7") = number;
    // The memory clobber is needed because the kernel reads and writes buffers the compiler sees
    // only as integers; without it, stores to a buffer could be moved past the call.
    __asm__ volatile("svc #0"
                     : "+r"(r0)
                     : "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5), "r"(r7)
                     : "memory");
    return r0;
}

static size_t length(const char *s)
{
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

static void print(const char *s)
{
    syscall6(nr_write, 1, (long)s, (long)length(s), 0, 0, 0);
}

static __attribute__((noreturn)) void finish(int status)
{
    // The loop lets the function keep its noreturn promise, since the compiler cannot know that
    // this system call does not come back.
    for (;;)
        syscall6(nr_exit_group, status, 0, 0, 0, 0, 0);
}

// Raised by fail() and read at the end of run_class(), so one bad case does not keep the later
// ones from being played.
static int failures;

static void fail(const char *what, const char *detail)
{
    print("FAIL: ");
    print(what);
    print(detail);
    print("\n");
    failures++;
}

static __attribute__((noreturn)) void die(const char *what, const char *detail)
{
    fail(what, detail);
    finish(1);
}

/* Fresh zeroed pages, readable, writable and executable. */
static void *pages(size_t size)
{
    // 7 is read, write and execute together. Execute is needed because load() puts the plug-in's
    // code into such pages.
    const long prot = 7, map_private_anonymous = 0x22;
    // The size is rounded up to whole 4096-byte pages: 1 becomes 4096, 4096 stays, 4097 becomes
    // 8192.
    long p = syscall6(nr_mmap2, 0, (long)((size + 4095) & ~(size_t)4095), prot,
                      map_private_anonymous, -1, 0);
    // Only the top 4095 values are error codes. An address in the upper half of memory is negative
    // as a long too, so testing p < 0 alone would refuse good mappings.
    if (p < 0 && p > -4096)
        die("out of memory", "");
    return (void *)p;
}

/* --------------------------------------------------------- the C runtime */

/* The plug-ins import these from the C library; the runner's own code uses
 * them too (-fno-builtin keeps the compiler from calling them from within). */
void *memcpy(void *to, const void *from, size_t n)
{
    unsigned char *t = to;
    const unsigned char *f = from;
    while (n--)
        *t++ = *f++;
    return to;
}

void *memset(void *to, int c, size_t n)
{
    unsigned char *t = to;
    while (n--)
        *t++ = (unsigned char)c;
    return to;
}

/* No multichannel host here: nothing is found. */
void *dlsym(void *handle, const char *name)
{
    (void)handle;
    (void)name;
    return 0;
}

static int same(const char *a, const char *b)
{
    while (*a && *a == *b)
        a++, b++;
    // The loop stops at the first difference or at the end of a, so this last comparison decides:
    // for "ab" and "abc" it compares the end mark with 'c' and gives 0.
    return *a == *b;
}

/* ARMv6 has no divide instruction, and libgcc's helpers are ARMv7 code. */
static unsigned remainder_of(unsigned a, unsigned b)
{
    // Long division in binary, from the top bit down, keeping only the remainder. For 7 and 4 the
    // last three steps give 1, then 3, then 7 - 4 = 3. b must not be 0; fill_table() passes at
    // least 1.
    unsigned r = 0;
    for (int bit = 31; bit >= 0; bit--) {
        r = r << 1 | ((a >> bit) & 1u);
        if (r >= b)
            r -= b;
    }
    return r;
}

/* ------------------------------------------------------------ the host */

t_symbol s_ = {"", 0, 0};
t_symbol s_float = {"float", 0, 0};
t_symbol s_signal = {"signal", 0, 0};

static t_symbol symbols[32];
static int symbol_count;

// The same text gives the same pointer each time, as Pd code expects when it compares symbols by
// address. The table has a fixed place, so pointers handed out earlier stay valid when symbols are
// added.
t_symbol *gensym(const char *name)
{
    if (same(name, s_.s_name))
        return &s_;
    if (same(name, s_float.s_name))
        return &s_float;
    if (same(name, s_signal.s_name))
        return &s_signal;
    for (int i = 0; i < symbol_count; i++)
        if (same(symbols[i].s_name, name))
            return &symbols[i];
    if (symbol_count == 32)
        die("too many symbols", "");
    // The text is copied so that the symbol does not depend on how long the caller's string lives.
    char *copy = pages(length(name) + 1);
    memcpy(copy, name, length(name) + 1);
    symbols[symbol_count].s_name = copy;
    return &symbols[symbol_count++];
}

struct method {
    t_symbol *name;
    t_method routine;
};

struct _class {
    t_symbol *name;
    t_newmethod creator;
    size_t size;
    struct method methods[8];
    int method_count;
};

// Static and so zeroed, which is what lets class_new() leave method_count alone.
static struct _class classes[2];
static int class_count;
// Serves only by its address: pd_findbyclass() compares the class it is asked for with
// garray_class.
static struct _class array_class;
t_class *garray_class = &array_class;

t_class *class_new(t_symbol *name, t_newmethod creator, t_method destructor, size_t size, int flags,
                   t_atomtype arg1, ...)
{
    (void)destructor;
    (void)flags;
    (void)arg1;
    if (class_count == 2)
        die("more than two classes", "");
    struct _class *c = &classes[class_count++];
    c->name = name;
    c->creator = creator;
    c->size = size;
    return c;
}

// Keeps the routine without its argument types, so whoever fetches it with method_of() must cast
// it to the right signature before calling.
void class_addmethod(t_class *c, t_method routine, t_symbol *name, t_atomtype arg1, ...)
{
    (void)arg1;
    if (c->method_count == 8)
        die("too many methods", "");
    c->methods[c->method_count].name = name;
    c->methods[c->method_count++].routine = routine;
}

void class_domainsignalin(t_class *c, int offset)
{
    (void)c;
    (void)offset;
}

static t_method method_of(t_class *c, const char *name)
{
    for (int i = 0; i < c->method_count; i++)
        if (same(c->methods[i].name->s_name, name))
            return c->methods[i].routine;
    die("no method ", name);
}

// Each request takes at least one page of its own and freebytes() gives nothing back, which is
// enough for a process that plays a few cases and exits. The memory comes zeroed.
void *getbytes(size_t size)
{
    return pages(size);
}

void freebytes(void *p, size_t size)
{
    (void)p;
    (void)size;
}

t_pd *pd_new(t_class *c)
{
    // c->size covers the plug-in's whole object, not just the t_pd at its start. The class pointer
    // goes into the first word, where third_inlet() later reads it to find the object's methods.
    t_pd *x = getbytes(c->size);
    *x = c;
    return x;
}

// Its address is the non-null handle returned for each inlet and outlet; the runner itself never
// reads through it.
static int inlet_token;
static t_float *float_inlet; /* the reader's onset */

t_inlet *signalinlet_new(t_object *owner, t_float f)
{
    (void)owner;
    (void)f;
    return (t_inlet *)&inlet_token;
}

t_inlet *inlet_new(t_object *owner, t_pd *dest, t_symbol *s1, t_symbol *s2)
{
    (void)owner;
    (void)dest;
    (void)s1;
    (void)s2;
    return (t_inlet *)&inlet_token;
}

t_inlet *floatinlet_new(t_object *owner, t_float *fp)
{
    (void)owner;
    // Kept so that third_inlet() can store a number there, as the host would when a float arrives.
    // There is one slot, so the last inlet made counts; play() clears it before each object.
    float_inlet = fp;
    return (t_inlet *)&inlet_token;
}

t_outlet *outlet_new(t_object *owner, t_symbol *s)
{
    (void)owner;
    (void)s;
    return (t_outlet *)&inlet_token;
}

/* One array, "golden". */
static int array_token;
// Set by play() for each case before the object is made, and handed to the plug-in by
// garray_getfloatwords().
static t_word *table;
static int table_points;

t_pd *pd_findbyclass(t_symbol *s, const t_class *c)
{
    return c == garray_class && same(s->s_name, "golden") ? (t_pd *)&array_token : 0;
}

int garray_getfloatwords(t_garray *x, int *size, t_word **vec)
{
    (void)x;
    *size = table_points;
    *vec = table;
    return 1;
}

void garray_usedindsp(t_garray *x)
{
    (void)x;
}

void canvas_update_dsp(void)
{}

void sys_getversion(int *major, int *minor, int *bugfix)
{
    *major = 0;
    *minor = 53;
    *bugfix = 1;
}

int ilog2(int n)
{
    // Counts the halvings down to 1, which is the logarithm rounded down: 1024 and 1027 both give
    // 10. Zero and negative numbers give 0.
    int r = 0;
    while (n > 1) {
        n >>= 1;
        r++;
    }
    return r;
}

void pd_error(const void *object, const char *format, ...)
{
    (void)object;
    // Prints the format as it stands, without filling in its arguments. It also counts as a
    // failure, so a plug-in that complains fails the run even when its samples match.
    fail("the plug-in reported an error: ", format);
}

// One entry of a DSP chain: the routine in slot 0, its arguments from slot 1 on. That leaves room
// for 15 arguments, the limit dsp_add() checks.
static t_int chain[16];

void dsp_add(t_perfroutine routine, int n, ...)
{
    if (n > 15)
        die("dsp_add with too many arguments", "");
    va_list args;
    va_start(args, n);
    chain[0] = (t_int)routine;
    for (int i = 1; i <= n; i++)
        chain[i] = va_arg(args, t_int);
    va_end(args);
}

// The routine gets the address of its own entry and finds its first argument at index 1. Its
// result, the place of the next entry, is not needed because the chain holds just one.
static void run_block(void)
{
    ((t_perfroutine)chain[0])(chain);
}

/* -------------------------------------------------------- loading the file */

typedef struct {
    // These structures mirror the 32-bit ELF layout byte for byte and are laid over the file's
    // bytes, so the order and width of the fields must not change.
    unsigned char ident[16];
    uint16_t type, machine;
    uint32_t version, entry, phoff, shoff, flags;
    uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
} elf_header;
typedef struct {
    uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
} elf_segment;
typedef struct {
    uint32_t name, type, flags, addr, offset, size, link, info, addralign, entsize;
} elf_section;
typedef struct {
    uint32_t name, value, size;
    unsigned char info, other;
    uint16_t shndx;
} elf_symbol;
typedef struct {
    uint32_t offset, info;
} elf_rel;

struct stand_in {
    const char *name;
    void *address;
};

// Taking the address works for functions and variables alike. For garray_class it gives the
// address of the pointer variable, which is what an import of a variable must resolve to.
#define STAND_IN(f)                                                                                \
    {                                                                                              \
#f, (void *)&f                                                                             \
    }
static const struct stand_in stand_ins[] = {
    STAND_IN(gensym),
    STAND_IN(class_new),
    STAND_IN(class_addmethod),
    STAND_IN(class_domainsignalin),
    STAND_IN(getbytes),
    STAND_IN(freebytes),
    STAND_IN(pd_new),
    STAND_IN(signalinlet_new),
    STAND_IN(inlet_new),
    STAND_IN(floatinlet_new),
    STAND_IN(outlet_new),
    STAND_IN(pd_findbyclass),
    STAND_IN(garray_getfloatwords),
    STAND_IN(garray_usedindsp),
    STAND_IN(canvas_update_dsp),
    STAND_IN(sys_getversion),
    STAND_IN(ilog2),
    STAND_IN(pd_error),
    STAND_IN(dsp_add),
    STAND_IN(garray_class),
    STAND_IN(s_),
    STAND_IN(s_float),
    STAND_IN(s_signal),
    STAND_IN(memcpy),
    STAND_IN(memset),
    STAND_IN(dlsym),
};

// Where address 0 of the file ended up in memory. The addresses in its tables count from there, so
// base is added to each before use.
static unsigned char *base;
static elf_symbol *dynamic_symbols;
static uint32_t dynamic_symbol_count;
static const char *dynamic_names;

static void *stand_in_for(const char *versioned)
{
    char name[64];
    size_t n = 0;
    // A version suffix after '@' is cut off, so memcpy@VERSION is looked up as memcpy. The bound
    // leaves one byte for the end mark.
    while (versioned[n] && versioned[n] != '@' && n < sizeof name - 1) {
        name[n] = versioned[n];
        n++;
    }
    name[n] = 0;
    for (size_t i = 0; i < sizeof stand_ins / sizeof stand_ins[0]; i++)
        if (same(stand_ins[i].name, name))
            return stand_ins[i].address;
    die("the file imports what the runner has no stand-in for: ", name);
}

static void *symbol_address(uint32_t index)
{
    if (index >= dynamic_symbol_count)
        die("a relocation names no symbol", "");
    const elf_symbol *s = &dynamic_symbols[index];
    // Section index 0 marks a symbol the file imports. With any other index the file defines it,
    // and its own definition is used.
    if (s->shndx != 0)
        return base + s->value;
    return stand_in_for(dynamic_names + s->name);
}

// Must run once per table, after load() has set the symbol table and names. The types that add use
// the word already in place as the addend, so a second pass would add base twice.
static void relocate(const elf_rel *rel, uint32_t size)
{
    enum { r_arm_abs32 = 2, r_arm_glob_dat = 21, r_arm_jump_slot = 22, r_arm_relative = 23 };
    for (uint32_t i = 0; i < size / sizeof *rel; i++) {
        uint32_t *where = (uint32_t *)(base + rel[i].offset);
        // The low byte is the type and the rest the symbol's index: 0x516 is type 22, a jump slot,
        // for symbol 5.
        const uint32_t type = rel[i].info & 0xff, symbol = rel[i].info >> 8;
        switch (type) {
        // A word of 0x1000 with the file loaded at 0x40000000 becomes 0x40001000.
        case r_arm_relative: *where += (uint32_t)base; break;
        case r_arm_abs32: *where += (uint32_t)symbol_address(symbol); break;
        case r_arm_glob_dat:
        case r_arm_jump_slot: *where = (uint32_t)symbol_address(symbol); break;
        default: die("a relocation type the runner does not apply", "");
        }
    }
}

static unsigned char file[1 << 20];

static void load(const char *path)
{
    const long fd = syscall6(nr_open, (long)path, 0, 0, 0, 0, 0);
    if (fd < 0)
        die("cannot open ", path);
    size_t size = 0;
    for (;;) {
        // A read may return fewer bytes than asked for, so reading goes on until one returns 0.
        const long n =
            syscall6(nr_read, fd, (long)(file + size), (long)(sizeof file - size), 0, 0, 0);
        if (n < 0)
            die("cannot read ", path);
        if (n == 0)
            break;
        size += (size_t)n;
        // A file that just fills the buffer is refused too: the next read would have no room,
        // return 0 and look like the end of the file.
        if (size == sizeof file)
            die("file too large: ", path);
    }
    syscall6(nr_close, fd, 0, 0, 0, 0, 0);

    const elf_header *h = (const elf_header *)file;
    // The size comes first so that the fields tested after it are known to have been read. Then:
    // ELF mark, 32-bit class, machine 40 for ARM, type 3 for a shared object.
    if (size < sizeof *h || h->ident[0] != 0x7f || h->ident[1] != 'E' || h->ident[4] != 1 ||
        h->machine != 40 || h->type != 3)
        die("not a 32-bit ARM shared object: ", path);
    const elf_segment *segments = (const elf_segment *)(file + h->phoff);
    uint32_t end = 0;
    // Finds the highest address a load segment reaches, so that one mapping holds them all at the
    // distances the code relies on.
    for (int i = 0; i < h->phnum; i++)
        if (segments[i].type == 1 && segments[i].vaddr + segments[i].memsz > end)
            end = segments[i].vaddr + segments[i].memsz;
    base = pages(end);
    const uint32_t *dynamic = 0;
    for (int i = 0; i < h->phnum; i++) {
        // Only filesz bytes come from the file. The rest up to memsz is the zero-initialised data,
        // already zero because the pages are fresh.
        if (segments[i].type == 1)
            memcpy(base + segments[i].vaddr, file + segments[i].offset, segments[i].filesz);
        if (segments[i].type == 2)
            dynamic = (const uint32_t *)(base + segments[i].vaddr);
    }
    if (!dynamic)
        die("no dynamic segment: ", path);

    /* The number of dynamic symbols is the size of the .dynsym section. */
    const elf_section *sections = (const elf_section *)(file + h->shoff);
    // Type 11 is the dynamic symbol table. A file without section headers leaves the count at 0
    // and is refused below.
    for (int i = 0; i < h->shnum; i++)
        if (sections[i].type == 11)
            dynamic_symbol_count = sections[i].size / sizeof(elf_symbol);
    enum {
        dt_null = 0,
        dt_pltrelsz = 2,
        dt_strtab = 5,
        dt_symtab = 6,
        dt_rel = 17,
        dt_relsz = 18,
        dt_jmprel = 23,
        dt_init_array = 25,
        dt_init_arraysz = 27,
        dt_init = 12
    };
    uint32_t rel = 0, relsz = 0, jmprel = 0, pltrelsz = 0, init_array = 0, init_arraysz = 0;
    // The table is a list of tag and value pairs closed by a null tag. The values are collected
    // first and used after the loop, because the tags may come in any order.
    for (const uint32_t *d = dynamic; d[0] != dt_null; d += 2) {
        switch (d[0]) {
        case dt_strtab: dynamic_names = (const char *)(base + d[1]); break;
        case dt_symtab: dynamic_symbols = (elf_symbol *)(base + d[1]); break;
        case dt_rel: rel = d[1]; break;
        case dt_relsz: relsz = d[1]; break;
        case dt_jmprel: jmprel = d[1]; break;
        case dt_pltrelsz: pltrelsz = d[1]; break;
        case dt_init_array: init_array = d[1]; break;
        case dt_init_arraysz: init_arraysz = d[1]; break;
        case dt_init: die("the file has start code (DT_INIT): ", path);
        }
    }
    if (!dynamic_names || !dynamic_symbols || !dynamic_symbol_count)
        die("no dynamic symbols: ", path);
    if (rel)
        relocate((const elf_rel *)(base + rel), relsz);
    if (jmprel)
        relocate((const elf_rel *)(base + jmprel), pltrelsz);
    // The code was written as data, and ARM keeps separate instruction and data caches, so they
    // must be brought into step before any of it runs.
    syscall6(nr_cacheflush, (long)base, (long)(base + end), 0, 0, 0, 0);
    // These are the file's constructors. Their addresses are right only after relocation, so this
    // comes last; a size of 8 means two functions.
    for (uint32_t i = 0; i < init_arraysz / 4; i++)
        ((void (*)(void))((uint32_t *)(base + init_array))[i])();
}

static void *exported(const char *name)
{
    // Imported names are in the same table, so entries with section index 0 are skipped.
    for (uint32_t i = 0; i < dynamic_symbol_count; i++)
        if (dynamic_symbols[i].shndx != 0 && same(dynamic_names + dynamic_symbols[i].name, name))
            return base + dynamic_symbols[i].value;
    die("the file does not export ", name);
}

/* ------------------------------------------------------ the golden cases */

struct recorded_case {
    const char *name;
    const char *hex;
};

static const struct recorded_case recorded[] = {
#include "golden/vectors.inc"
    {0, 0},
};

/* The tables and inputs of golden_vectors_test.cpp, by the same single
 * float operations. */
static float unit(uint32_t n)
{
    // A mixing hash: the same n gives the same number on each run, and the multiplications are
    // meant to wrap at 32 bits.
    n ^= n >> 16;
    n *= 0x7feb352du;
    n ^= n >> 15;
    n *= 0x846ca68bu;
    n ^= n >> 16;
    // Keeps the top 24 bits, which a float holds exactly, so the result runs from 0 to
    // 16777215/16777216 and never reaches 1.
    return (float)(n >> 8) * (1.0f / 16777216.0f);
}

static float between(uint32_t n, float lo, float hi)
{
    return lo + (hi - lo) * unit(n);
}

enum table_kind { smooth, noise_table, ramp_table };
enum input_kind { scalar, noise };

struct input {
    enum input_kind kind;
    // For a scalar, a is the value and b is unused; for noise they are the lower and upper bound.
    float a, b;
};

static float input_at(const struct input *in, int i, uint32_t salt)
{
    // The salt differs between the two inlets, so the frequency or index and the hold get
    // different noise.
    return in->kind == scalar ? in->a : between((uint32_t)i * 2u + salt, in->a, in->b);
}

static void fill_table(int points, enum table_kind kind)
{
    // Three points are guard points around the cycle: 1027 points have a period of 1024. Sizes up
    // to 3 use 1, so nothing is divided by 0.
    const unsigned period = points > 3 ? (unsigned)points - 3u : 1u;
    for (int k = 0; k < points; k++) {
        /* ((k - 1) mod period), for k from 0: k - 1 + period is never negative. */
        const unsigned pos = remainder_of((unsigned)k - 1u + period, period);
        // With 7 points the period is 4 and pos runs 3, 0, 1, 2, 3, 0, 1: the last point of the
        // cycle stands before it and the first two follow it.
        const float x = (float)pos / (float)period;
        float y = 0;
        switch (kind) {
        case smooth:
            // Two parabolas shaped like a sine: 0 at x = 0 and 0.5, 1 at 0.25 and -1 at 0.75.
            y = x < 0.5f ? 16.0f * x * (0.5f - x) : -16.0f * (x - 0.5f) * (1.0f - x);
            break;
        case noise_table: y = between((uint32_t)k + 0x9e3779b9u, -1.0f, 1.0f); break;
        case ramp_table: y = (float)k * 0.25f - 1.0f; break;
        }
        table[k].w_float = y;
    }
}

struct golden_case {
    const char *name;
    const char *class_name;
    enum table_kind table;
    int points;
    struct input main, hold;
    int has_third;
    float third;
    // -1 matches no block, so the third inlet is then left alone during the run.
    int later_block;
    float later;
    float sample_rate;
    int block, blocks;
};

/* Name, class, table, points, frequency or index, hold, third inlet before
 * the first block (if any), block before which `later` goes to it, sample
 * rate, block size, blocks: as golden_vectors_test.cpp has them. */
// clang-format off
static const struct golden_case cases[] = {
    {"cyclerp smooth 1027 at 440 Hz, hold 0.3", "cyclerp~", smooth, 1027,
     {scalar, 440, 0}, {scalar, 0.3f, 0}, 0, 0, -1, 0, 44100, 64, 4},
    {"cyclerp noise 515, per-sample frequency and hold", "cyclerp~", noise_table, 515,
     {noise, -3000, 3000}, {noise, -0.25f, 1.25f}, 0, 0, -1, 0, 48000, 64, 4},
    {"cyclerp ramp 7 at 1000 Hz, phase 0.25 then -0.3", "cyclerp~", ramp_table, 7,
     {scalar, 1000, 0}, {scalar, 0.5f, 0}, 1, 0.25f, 2, -0.3f, 8000, 64, 4},
    {"cyclerp noise 515 in 17-sample blocks at 32768 Hz", "cyclerp~", noise_table, 515,
     {scalar, 1234.5f, 0}, {noise, 0, 1}, 0, 0, -1, 0, 32768, 17, 15},
    {"seeklerp noise 10, indices inside and outside, per-sample hold", "seeklerp~", noise_table, 10,
     {noise, -5, 15}, {noise, -0.25f, 1.25f}, 0, 0, -1, 0, 44100, 64, 4},
    {"seeklerp noise 2000, onset 1000.25 then -3", "seeklerp~", noise_table, 2000,
     {noise, -1, 1}, {scalar, 0.25f, 0}, 1, 1000.25f, 2, -3, 44100, 64, 4},
};
// clang-format on

static const char *recording_of(const char *name)
{
    for (const struct recorded_case *r = recorded; r->name; r++)
        if (same(r->name, name))
            return r->hex;
    die("nothing recorded for ", name);
}

static void hex_of(uint32_t v, char *text)
{
    // Fills from the right, lowest four bits first, so 1.0f with its bits 0x3f800000 gives
    // "3f800000". text needs room for 9 characters.
    for (int i = 7; i >= 0; i--, v >>= 4)
        text[i] = "0123456789abcdef"[v & 15u];
    text[8] = 0;
}

static t_float third_inlet(t_pd *x, const char *class_name, float f)
{
    // The two classes take this value in different ways: the reader through the float its inlet
    // points to, the oscillator through its method "ft1".
    if (same(class_name, "seeklerp~")) {
        if (!float_inlet)
            die("the reader has no onset inlet", "");
        *float_inlet = f;
    } else {
        ((void (*)(t_pd *, t_floatarg))method_of(*x, "ft1"))(x, f);
    }
    return f;
}

static int play(t_class *c, const struct golden_case *g)
{
    const char *want = recording_of(g->name);
    // Each sample is recorded as 8 hex digits, so 4 blocks of 64 need 2048. The check also keeps
    // the comparison below from running past the string.
    if (length(want) != (size_t)(g->block * g->blocks) * 8u) {
        fail("the recording has another length: ", g->name);
        return 0;
    }
    table_points = g->points;
    table = getbytes((size_t)g->points * sizeof *table);
    fill_table(g->points, g->table);

    t_atom args[2];
    SETSYMBOL(&args[0], gensym("golden"));
    int argc = 1;
    // A constant hold is given as a creation argument as well as on the signal inlet; with a noise
    // hold the object gets only the array name.
    if (g->hold.kind == scalar) {
        SETFLOAT(&args[1], g->hold.a);
        argc = 2;
    }
    // Cleared so that a value for this object cannot land in an earlier one.
    float_inlet = 0;
    t_pd *x = ((t_pd * (*)(t_symbol *, int, t_atom *)) c->creator)(c->name, argc, args);
    if (!x) {
        fail("the object was not made: ", g->name);
        return 0;
    }
    if (g->has_third)
        third_inlet(x, g->class_name, g->third);

    t_signal signals[3];
    // The dsp method takes an array of pointers to signals: 0 is the frequency or index, 1 the
    // hold, 2 the output. Each has a buffer of its own.
    t_signal *sp[3];
    memset(signals, 0, sizeof signals);
    for (int i = 0; i < 3; i++) {
        signals[i].s_n = g->block;
        signals[i].s_vecsize = g->block;
        signals[i].s_sr = g->sample_rate;
        signals[i].s_vec = getbytes((size_t)g->block * sizeof(t_sample));
        sp[i] = &signals[i];
    }
    ((void (*)(t_pd *, t_signal **))method_of(c, "dsp"))(x, sp);

    int wrong = 0;
    for (int b = 0; b < g->blocks; b++) {
        // Done before the block is computed, so the new value holds from that block's first
        // sample.
        if (b == g->later_block)
            third_inlet(x, g->class_name, g->later);
        for (int i = 0; i < g->block; i++) {
            // Counts samples over the whole case, so the noise runs on across blocks: sample 3 of
            // block 2, with 64 to a block, is number 131.
            const int n = b * g->block + i;
            signals[0].s_vec[i] = input_at(&g->main, n, 0x1234u);
            signals[1].s_vec[i] = input_at(&g->hold, n, 0xabcd0000u);
        }
        run_block();
        for (int i = 0; i < g->block; i++) {
            uint32_t word;
            // The bits are compared, not the floats: 0 and -0 would pass as equal, and a NaN would
            // never match itself.
            memcpy(&word, &signals[2].s_vec[i], sizeof word);
            char got[9];
            hex_of(word, got);
            const char *w = want + (size_t)(b * g->block + i) * 8u;
            int k = 0;
            while (k < 8 && got[k] == w[k])
                k++;
            // Each differing sample is counted, but only the first of a case is printed.
            if (k < 8 && wrong++ == 0) {
                char line[9];
                memcpy(line, w, 8);
                line[8] = 0;
                fail(g->name, ": a sample differs from the recording");
                print("  got ");
                print(got);
                print(", recorded ");
                print(line);
                print("\n");
            }
        }
    }
    return wrong == 0;
}

static void run_class(const char *path, const char *class_name)
{
    char setup[64];
    size_t n = 0;
    // "cyclerp~" becomes "cyclerp_tilde_setup". The 13 bytes copied below include the end mark,
    // and with at most 40 before them they fit the 64.
    for (; class_name[n] && class_name[n] != '~' && n < 40; n++)
        setup[n] = class_name[n];
    memcpy(setup + n, "_tilde_setup", 13);
    load(path);
    ((void (*)(void))exported(setup))();
    t_class *c = 0;
    for (int i = 0; i < class_count; i++)
        if (same(classes[i].name->s_name, class_name))
            c = &classes[i];
    if (!c)
        die("the setup routine made no class ", class_name);
    int played = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        if (same(cases[i].class_name, class_name))
            played += play(c, &cases[i]);
    if (failures)
        finish(1);
    if (!played)
        die("no case for ", class_name);
    // A single digit, enough while a class has no more than 9 cases; the table now gives 4 for
    // cyclerp~ and 2 for seeklerp~.
    char count[2] = {(char)('0' + played), 0};
    print("ok: ");
    print(path);
    print(": its setup routine and per-block routine ran on the emulated core and rendered the "
          "recorded bits of ");
    print(count);
    print(" golden cases\n");
}

static void run_fixture(const char *path)
{
    load(path);
    const float r =
        ((float (*)(unsigned, unsigned, float))exported("fixture_tilde_setup"))(7u, 2u, 1.5f);
    // 7 / 2 is 3 in whole numbers, and 3 * 1.5 + 1.5 is 6.
    print(r == 6.0f ? "the fixture ran to its end on the emulated core\n"
                    : "the fixture ran to its end with a wrong result\n");
    finish(0);
}

// Called only from the assembly at the end, which the compiler does not look into; the used
// attribute keeps the function from being dropped.
static __attribute__((noreturn, used)) void start_with(long *stack)
{
    // The first word on the stack is the argument count, and the argument pointers follow
    // directly, so argv is the address of the next word.
    const int argc = (int)stack[0];
    char **argv = (char **)(stack + 1);
    if (argc != 3)
        die("usage: arm1176_runner FILE CLASS | FILE --fixture", "");
    if (same(argv[2], "--fixture"))
        run_fixture(argv[1]);
    run_class(argv[1], argv[2]);
    finish(0);
}

/* The kernel starts the program with the argument count and vector on the
 * stack; the stack pointer is kept 8-byte aligned for the calls. */
__asm__(".text\n"
        ".global _start\n"
        "_start:\n"
        "  mov r0, sp\n"
        "  bic sp, sp, #7\n"
        "  bl start_with\n");
