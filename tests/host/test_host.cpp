// The host calls, written from the declarations in m_pd.h and from what the
// plug-ins expect of them, plus the test interface of test_host.hpp.

#include "test_host.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define HOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_ASAN 1
#endif
#endif
#if defined(HOST_ASAN)
#include <sanitizer/asan_interface.h>
#define HOST_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define HOST_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define HOST_POISON(p, n) ((void)(p), (void)(n))
#define HOST_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#if !defined(_WIN32) && UINTPTR_MAX > 0xffffffffu
#define HOST_GUARD_PAGES 1
#endif

// The macOS files' names, which the Mach-O loader loads in their place.
#if defined(HOLDLERP_MACHO_LOADER)
#include "macho_loader.hpp"
#include "macos_imports.hpp"
#if defined(PD_FLOATSIZE) && PD_FLOATSIZE == 64
#define HOLDLERP_MACOS_SUFFIX ".darwin-fat-64.so"
#else
#define HOLDLERP_MACOS_SUFFIX ".d_fat"
#endif
#endif

// ---------------------------------------------------------------------------
// Host-side definitions of the structures m_pd.h leaves opaque.
// ---------------------------------------------------------------------------

struct method_entry {
    t_method fn;
    std::vector<t_atomtype> args;
};

struct _class {
    std::string name;
    t_newmethod newmethod = nullptr;
    t_method freemethod = nullptr;
    int flags = 0;
    size_t size = 0;
    std::vector<t_atomtype> args;
    int main_signal_onset = -1;  // offset of the main inlet's scalar
    std::map<t_symbol *, method_entry> methods;
};

enum class inlet_kind { signal, message, floatfield };

struct _inlet {
    inlet_kind kind;
    t_float scalar = 0;            // signal: value while unconnected
    t_pd *dest = nullptr;          // message: receiver
    t_symbol *selector = nullptr;  // message: selector floats arrive as
    t_float *field = nullptr;      // floatfield: where floats are stored
};

struct _outlet {
    t_symbol *type;
};

static size_t page_size()
{
#if defined(_WIN32)
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwPageSize;
#else
    return size_t(sysconf(_SC_PAGESIZE));
#endif
}

static size_t round_up(size_t n, size_t page)
{
    return (n + page - 1) / page * page;
}

// `size` bytes of which all from `open` on fault on any access.
static char *map_fenced(size_t size, size_t open)
{
#if defined(_WIN32)
    char *base =
        static_cast<char *>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    if (!base || !VirtualProtect(base + open, size - open, PAGE_NOACCESS, &old))
        std::abort();
    return base;
#else
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED || mprotect(static_cast<char *>(p) + open, size - open, PROT_NONE))
        std::abort();
    return static_cast<char *>(p);
#endif
}

static void unmap_fenced(char *base, size_t size)
{
#if defined(_WIN32)
    (void)size;
    VirtualFree(base, 0, MEM_RELEASE);
#else
    munmap(base, size);
#endif
}

// Pages of which the upper part faults on any access: an array placed so
// that an element starts the no-access part shows any read of that element
// or a later one, even a read a sanitizer would not see.
class fenced_pages {
public:
    fenced_pages(size_t open_bytes, size_t fenced_bytes)
        : open_(round_up(open_bytes, page_size())),
          size_(open_ + round_up(fenced_bytes ? fenced_bytes : 1, page_size())),
          base_(map_fenced(size_, open_))
    {}
    ~fenced_pages() { unmap_fenced(base_, size_); }
    fenced_pages(const fenced_pages &) = delete;
    fenced_pages &operator=(const fenced_pages &) = delete;

    char *fence() const { return base_ + open_; }

private:
    size_t open_;
    size_t size_;
    char *base_;
};

// The words of one array, placed as the host's placement setting said when
// they were made.
class word_block {
public:
    word_block() = default;
    word_block(int points, testhost::placement where);
    word_block(const word_block &) = delete;
    word_block &operator=(const word_block &) = delete;
    ~word_block() { release(); }

    t_word *get() const { return words_; }
    t_word &operator[](size_t i) const { return words_[i]; }

private:
    void release();

    t_word *words_ = nullptr;
    int points_ = 0;
    char *data_ = nullptr;      // guarded: first readable byte
    size_t data_size_ = 0;      // guarded: readable bytes, whole pages
    char *slot_end_ = nullptr;  // guarded in a slot: the end of its area
    char *region_ = nullptr;    // guarded on its own: the whole reservation
    size_t region_size_ = 0;
};

struct _garray {
    t_pd pd;  // the class pointer: garray_class
    testhost::array_info info;
    std::unique_ptr<word_block> block;     // ordinary arrays, placed as set
    std::unique_ptr<fenced_pages> fenced;  // arrays from make_fenced_array
    t_word *words = nullptr;               // first element, in either
    int points = 0;
};

// ---------------------------------------------------------------------------
// Host state.
// ---------------------------------------------------------------------------

namespace {

// The signal records as each host version lays them out: Pd 0.54 renamed
// s_n to s_length and put the channel count where 0.53 keeps s_refcount.
// Declared here rather than taken from m_pd.h, which is one version's.
struct signal_053 {
    int s_n;
    t_sample *s_vec;
    t_float s_sr;
    int s_refcount;
    int s_isborrowed;
    void *s_borrowedfrom;
    void *s_nextfree;
    void *s_nextused;
    int s_vecsize;
};

struct signal_054 {
    int s_length;
    t_sample *s_vec;
    t_float s_sr;
    int s_nchans;
    int s_overlap;
    int s_refcount;
    int s_isborrowed;
    int s_isscalar;
    void *s_borrowedfrom;
    void *s_nextfree;
    void *s_nextused;
    int s_nalloc;
};

struct node {
    t_object *object = nullptr;
    std::vector<std::unique_ptr<_inlet>> inlets;  // inlets 1 and 2
    std::vector<std::unique_ptr<_outlet>> outlets;
    std::vector<t_sample> in[2];
    bool connected[2] = {false, false};
    int in_channels[2] = {1, 1};
    std::vector<t_sample> out;
    int out_channels = 1;
    int out_shares = -1;  // inlet whose buffer the outlet uses, or -1
    signal_053 old_signals[3] = {};
    signal_054 signals[3] = {};
    bool made_output = false;

    t_sample *out_vec() { return out_shares < 0 ? out.data() : in[out_shares].data(); }

    // The record came from pd_new's calloc; the class's free method runs
    // first, as the host runs it before freeing the record.
    ~node()
    {
        if (!object)
            return;
        const _class *c = *reinterpret_cast<t_pd *>(object);
        if (c->freemethod)
            reinterpret_cast<void (*)(t_object *)>(c->freemethod)(object);
        std::free(object);
    }
};

#if defined(HOST_GUARD_PAGES)
// Element offsets an object can form from an int index, in bytes: anything
// within this distance of the array falls on a guard page.
constexpr size_t guard_reach = ((size_t(1) << 31) + 8) * sizeof(t_word);

size_t round_to_pages(size_t bytes)
{
    return (bytes + page_size() - 1) / page_size() * page_size();
}

// Guarded words live in the slots of one reservation. A slot's readable
// pages end where its area ends, and at least guard_reach of inaccessible
// space lies between them and anything else. Slots come back in the order
// they were released, so that released words stay inaccessible for as long
// as possible, and the same few addresses serve every array: the sanitizer's
// shadow of an address stays resident once touched, so fresh addresses for
// each array would make it grow without bound over a long fuzzing run.
// Blocks larger than an area, or beyond the slot count, get a reservation of
// their own, released at once. Never destroyed: arrays may still be released
// during exit.
class guarded_slots {
public:
    static constexpr size_t count = 16;
    static constexpr size_t area = size_t(64) << 20;

    guarded_slots()
    {
        const size_t stride = area + round_to_pages(guard_reach);
        void *base = mmap(nullptr, round_to_pages(guard_reach) + count * stride, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED)
            return;
        for (size_t i = 0; i < count; i++)
            free_.push_back(static_cast<char *>(base) + (i + 1) * stride);
    }

    // The end of a free slot's area, or null.
    char *take()
    {
        if (free_.empty())
            return nullptr;
        char *end = free_.front();
        free_.erase(free_.begin());
        return end;
    }

    void give_back(char *end) { free_.push_back(end); }

    static guarded_slots &get()
    {
        static guarded_slots *slots = new guarded_slots;
        return *slots;
    }

private:
    std::vector<char *> free_;
};
#endif

struct state {
    std::map<std::string, std::unique_ptr<t_symbol>> symbols;
    std::vector<std::unique_ptr<_class>> classes;
    std::map<std::string, void *> plugins;
    std::vector<std::unique_ptr<node>> nodes;
    std::map<std::string, std::unique_ptr<_garray>> arrays;
    std::vector<testhost::error_line> errors;
    std::vector<std::vector<t_int>> chain;
    int block = 64;
    t_float sample_rate = 44100;
    bool graph_built = false;
    int rebuilds_asked = 0;
    node *in_dsp = nullptr;               // the object whose dsp method runs
    t_signal **in_dsp_signals = nullptr;  // and what it was handed
    testhost::placement where = testhost::placement::heap;
};

// Never destroyed: the host lives as long as the process, as the real one
// does, and nothing runs at exit after the plug-ins may have been unloaded.
// Still reachable from here, so leak checks do not count it.
state &st()
{
    static state *s = new state;
    return *s;
}

_class garray_class_instance{"array"};

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "test host: %s\n", what.c_str());
    std::abort();
}

}  // namespace

word_block::word_block(int points, testhost::placement where) : points_(points)
{
    const size_t bytes = size_t(points) * sizeof(t_word);
#if defined(HOST_GUARD_PAGES)
    if (where == testhost::placement::guarded) {
        data_size_ = round_to_pages(bytes);
        char *end = data_size_ <= guarded_slots::area ? guarded_slots::get().take() : nullptr;
        if (end) {
            slot_end_ = end;
        } else {
            const size_t reach = round_to_pages(guard_reach);
            region_size_ = reach + data_size_ + reach;
            void *region = mmap(nullptr, region_size_, PROT_NONE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (region == MAP_FAILED)
                fail("cannot reserve a guarded array");
            region_ = static_cast<char *>(region);
            end = region_ + reach + data_size_;
        }
        data_ = end - data_size_;
        // The pages read as zero, like the heap block below: fresh, or
        // dropped when their last array was released.
        if (data_size_ && mprotect(data_, data_size_, PROT_READ | PROT_WRITE))
            fail("cannot map a guarded array");
        words_ = reinterpret_cast<t_word *>(end - bytes);
        HOST_POISON(data_, data_size_ - bytes);
        return;
    }
#else
    (void)where;
#endif
    words_ = new t_word[size_t(points)]();
    (void)bytes;
}

void word_block::release()
{
    if (!words_)
        return;
    HOST_UNPOISON(words_, size_t(points_) * sizeof(t_word));
#if defined(HOST_GUARD_PAGES)
    if (data_) {
        HOST_UNPOISON(data_, data_size_);
        if (region_) {
            munmap(region_, region_size_);
        } else {
            if (data_size_ && (madvise(data_, data_size_, MADV_DONTNEED) ||
                               mprotect(data_, data_size_, PROT_NONE)))
                fail("cannot protect a released array");
            guarded_slots::get().give_back(slot_end_);
        }
        data_ = nullptr;
        words_ = nullptr;
        return;
    }
#endif
    delete[] words_;
    words_ = nullptr;
}

namespace {

node &node_of(const t_object *object)
{
    for (auto &n : st().nodes)
        if (n->object == object)
            return *n;
    fail("unknown object");
}

// Objects register their inlets and outlets while their creation routine
// runs, before create() has the record pointer: the first registration
// claims the node of the object under construction.
node *pending;

node &owner_node(t_object *owner)
{
    if (pending && (!pending->object || pending->object == owner)) {
        pending->object = owner;
        return *pending;
    }
    return node_of(owner);
}

std::string executable_dir()
{
#if defined(_WIN32)
    char path[MAX_PATH];
    DWORD len = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, len);
    return s.substr(0, s.find_last_of("\\/") + 1);
#else
    char path[4096];
    ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
    if (len <= 0)
        fail("cannot find the test executable");
    std::string s(path, size_t(len));
    return s.substr(0, s.rfind('/') + 1);
#endif
}

t_float *main_scalar(node &n)
{
    const _class *c = *reinterpret_cast<t_pd *>(n.object);
    if (c->main_signal_onset < 0)
        fail("class has no main signal inlet");
    return reinterpret_cast<t_float *>(reinterpret_cast<char *>(n.object) + c->main_signal_onset);
}

const method_entry *find_method(const t_object *object, t_symbol *sel)
{
    const _class *c = *reinterpret_cast<const t_pd *>(object);
    auto it = c->methods.find(sel);
    return it == c->methods.end() ? nullptr : &it->second;
}

void call_float_method(t_pd *dest, t_symbol *sel, t_float f)
{
    const method_entry *m = find_method(reinterpret_cast<t_object *>(dest), sel);
    if (!m || m->args.size() != 1 || m->args[0] != A_FLOAT)
        fail(std::string("no float method ") + sel->s_name);
    reinterpret_cast<void (*)(t_pd *, t_floatarg)>(m->fn)(dest, f);
}

// Buffer room for `samples`, as the real host allocates a multichannel
// signal: the power of two at or above it.
size_t signal_room(size_t samples)
{
    size_t room = 1;
    while (room < samples)
        room <<= 1;
    return room;
}

void rebuild_graph(int block, t_float sample_rate);

}  // namespace

// ---------------------------------------------------------------------------
// The host API, as the plug-ins import it.
// ---------------------------------------------------------------------------

t_symbol s_ = {"", nullptr, nullptr};
t_symbol s_float = {"float", nullptr, nullptr};
t_symbol s_signal = {"signal", nullptr, nullptr};
t_class *garray_class = &garray_class_instance;

t_symbol *gensym(const char *s)
{
    if (!*s)
        return &s_;
    if (!std::strcmp(s, "float"))
        return &s_float;
    if (!std::strcmp(s, "signal"))
        return &s_signal;
    auto [it, fresh] = st().symbols.try_emplace(s);
    if (fresh) {
        // Map keys never move, so the key itself is the symbol's text.
        it->second = std::make_unique<t_symbol>();
        it->second->s_name = it->first.c_str();
    }
    return it->second.get();
}

t_class *class_new(t_symbol *name, t_newmethod newmethod, t_method freemethod, size_t size,
                   int flags, t_atomtype arg1, ...)
{
    // The multichannel flag is what a 0.54+ host knows; a 0.53 host would
    // ignore it, but the classes are to be registered there as before.
    const int allowed = testhost::host::multichannel() ? 0x10 : 0;
    if (flags & ~allowed)
        fail("unexpected class_new flags");
    auto c = std::make_unique<_class>();
    c->name = name->s_name;
    c->newmethod = newmethod;
    c->freemethod = freemethod;
    c->flags = flags;
    c->size = size;
    va_list ap;
    va_start(ap, arg1);
    for (int a = arg1; a != A_NULL; a = va_arg(ap, int))
        c->args.push_back(t_atomtype(a));
    va_end(ap);
    st().classes.push_back(std::move(c));
    return st().classes.back().get();
}

void class_domainsignalin(t_class *c, int onset)
{
    c->main_signal_onset = onset;
}

void class_addmethod(t_class *c, t_method fn, t_symbol *sel, t_atomtype arg1, ...)
{
    method_entry m{fn, {}};
    va_list ap;
    va_start(ap, arg1);
    for (int a = arg1; a != A_NULL; a = va_arg(ap, int))
        m.args.push_back(t_atomtype(a));
    va_end(ap);
    c->methods[sel] = m;
}

t_pd *pd_new(t_class *cls)
{
    auto *x = static_cast<t_pd *>(std::calloc(1, cls->size));
    *x = cls;
    return x;
}

t_inlet *signalinlet_new(t_object *owner, t_float f)
{
    auto in = std::make_unique<_inlet>();
    in->kind = inlet_kind::signal;
    in->scalar = f;
    auto &list = owner_node(owner).inlets;
    list.push_back(std::move(in));
    return list.back().get();
}

t_inlet *inlet_new(t_object *owner, t_pd *dest, t_symbol *s1, t_symbol *s2)
{
    if (s1 != &s_float)
        fail("only float inlets are supported");
    auto in = std::make_unique<_inlet>();
    in->kind = inlet_kind::message;
    in->dest = dest;
    in->selector = s2;
    auto &list = owner_node(owner).inlets;
    list.push_back(std::move(in));
    return list.back().get();
}

t_inlet *floatinlet_new(t_object *owner, t_float *fp)
{
    auto in = std::make_unique<_inlet>();
    in->kind = inlet_kind::floatfield;
    in->field = fp;
    auto &list = owner_node(owner).inlets;
    list.push_back(std::move(in));
    return list.back().get();
}

t_outlet *outlet_new(t_object *owner, t_symbol *s)
{
    auto &list = owner_node(owner).outlets;
    list.push_back(std::make_unique<_outlet>(_outlet{s}));
    return list.back().get();
}

t_pd *pd_findbyclass(t_symbol *s, const t_class *c)
{
    if (c != garray_class)
        return nullptr;
    auto it = st().arrays.find(s->s_name);
    return it == st().arrays.end() ? nullptr : &it->second->pd;
}

int garray_getfloatwords(t_garray *x, int *size, t_word **vec)
{
    if (!x->info.plain_floats)
        return 0;
    *size = x->points;
    *vec = x->words;
    return 1;
}

void garray_usedindsp(t_garray *x)
{
    x->info.used_in_dsp++;
}

void pd_error(const void *object, const char *fmt, ...)
{
    char text[1000];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    st().errors.push_back({object, text});
}

void dsp_add(t_perfroutine f, int n, ...)
{
    std::vector<t_int> entry{reinterpret_cast<t_int>(f)};
    va_list ap;
    va_start(ap, n);
    for (int i = 0; i < n; i++)
        entry.push_back(va_arg(ap, t_int));
    va_end(ap);
    st().chain.push_back(std::move(entry));
}

void dsp_addv(t_perfroutine f, int n, t_int *vec)
{
    std::vector<t_int> entry{reinterpret_cast<t_int>(f)};
    entry.insert(entry.end(), vec, vec + n);
    st().chain.push_back(std::move(entry));
}

void *getbytes(size_t nbytes)
{
    // The real host's getbytes zeroes, and never gives null for 0 bytes.
    return std::calloc(nbytes ? nbytes : 1, 1);
}

void freebytes(void *x, size_t)
{
    std::free(x);
}

void *resizebytes(void *x, size_t oldsize, size_t newsize)
{
    void *fresh = getbytes(newsize);
    if (x) {
        std::memcpy(fresh, x, oldsize < newsize ? oldsize : newsize);
        std::free(x);
    }
    return fresh;
}

// Pd 0.55's header makes sys_getversion return the version code, and
// outside the host turns the name into an inline wrapper that calls it.
#undef sys_getversion
using getversion_result = decltype(sys_getversion(nullptr, nullptr, nullptr));

getversion_result sys_getversion(int *major, int *minor, int *bugfix)
{
    *major = 0;
    *minor = testhost::host::multichannel() ? 55 : 53;
    *bugfix = testhost::host::multichannel() ? 2 : 1;
    if constexpr (!std::is_void_v<getversion_result>)
        return getversion_result((*major << 16) + (*minor << 8) + *bugfix);
}

void canvas_update_dsp(void)
{
    st().rebuilds_asked++;
    if (st().graph_built)
        rebuild_graph(st().block, st().sample_rate);
}

// The test host stands for Pd 0.55 unless told it is 0.53, which has no
// such call: the plug-ins must not ask it for one (they look it up, and
// check the host's version first).
extern "C" TESTHOST_API void signal_setmultiout(t_signal **sig, int nchans)
{
    node *n = st().in_dsp;
    if (!testhost::host::multichannel())
        fail("signal_setmultiout called in a host without multichannel signals");
    if (!n || sig != st().in_dsp_signals + 2)
        fail("signal_setmultiout outside a dsp method, or not for its outlet");
    if (nchans < 1)
        fail("signal_setmultiout with fewer than one channel");
    const size_t samples = size_t(nchans) * size_t(st().block);
    n->out_channels = nchans;
    n->made_output = true;
    if (n->out_shares >= 0) {
        // The freed input's record and buffer, as the real host reuses them.
        const int k = n->out_shares;
        if (signal_room(samples) != n->in[k].size())
            fail("the shared input's buffer is of another size than the output's");
        signal_054 &s = n->signals[k];
        s.s_nchans = nchans;
        s.s_nalloc = int(n->in[k].size());
        *sig = reinterpret_cast<t_signal *>(&s);
        return;
    }
    n->out.assign(samples, 0.0f);
    signal_054 &s = n->signals[2];
    s = {};
    s.s_length = st().block;
    s.s_vec = n->out.data();
    s.s_sr = st().sample_rate;
    s.s_nchans = nchans;
    s.s_overlap = 1;
    s.s_nalloc = int(samples);
    *sig = reinterpret_cast<t_signal *>(&s);
}

int ilog2(int n)
{
    int r = 0;
    while (n > 1) {
        n >>= 1;
        r++;
    }
    return r;
}

namespace {

// Each object's signals, in the record of the host version: one channel
// per unconnected inlet, an input's channels one after the other. A
// multichannel host leaves the outlet to the object (signal_setmultiout).
void rebuild_graph(int block, t_float sample_rate)
{
    const bool multi = testhost::host::multichannel();
    st().chain.clear();
    st().block = block;
    st().sample_rate = sample_rate;
    st().graph_built = true;
    for (auto &n : st().nodes) {
        t_signal *sp[3];
        for (int k = 0; k < 2; k++) {
            const int channels = n->connected[k] ? n->in_channels[k] : 1;
            const size_t samples = size_t(channels) * size_t(block);
            n->in[k].assign(multi ? signal_room(samples) : samples, 0.0f);
        }
        n->out_channels = 1;
        n->made_output = false;
        if (multi) {
            for (int k = 0; k < 2; k++) {
                signal_054 &s = n->signals[k];
                s = {};
                s.s_length = block;
                s.s_vec = n->in[k].data();
                s.s_sr = sample_rate;
                s.s_nchans = n->connected[k] ? n->in_channels[k] : 1;
                s.s_overlap = 1;
                s.s_refcount = 1;
                s.s_nalloc = int(n->in[k].size());
                sp[k] = reinterpret_cast<t_signal *>(&s);
            }
            sp[2] = nullptr;
        } else {
            n->out.assign(size_t(block), 0.0f);
            for (int k = 0; k < 3; k++) {
                signal_053 &s = n->old_signals[k];
                s = {};
                s.s_n = block;
                s.s_vec = k < 2 ? n->in[k].data() : n->out_vec();
                s.s_sr = sample_rate;
                // Where a 0.54 record has the channel count: a value no
                // object may take for one.
                s.s_refcount = 7;
                s.s_vecsize = block;
                sp[k] = reinterpret_cast<t_signal *>(&s);
            }
        }
        const method_entry *m = find_method(n->object, gensym("dsp"));
        if (!m || m->args != std::vector<t_atomtype>{A_CANT})
            fail("no dsp method");
        const size_t before = st().chain.size();
        st().in_dsp = n.get();
        st().in_dsp_signals = sp;
        reinterpret_cast<void (*)(t_object *, t_signal **)>(m->fn)(n->object, sp);
        st().in_dsp = nullptr;
        st().in_dsp_signals = nullptr;
        if (st().chain.size() != before + 1)
            fail("dsp must add one routine");
        if (!multi && st().chain.back().size() != 6)
            fail("dsp must add one routine with five arguments");
        if (multi && !n->made_output)
            fail("a multichannel class must make its output in dsp");
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The test interface.
// ---------------------------------------------------------------------------

namespace testhost {

host &host::get()
{
    static host h;
    return h;
}

std::string host::forced_kernel()
{
    const char *v = std::getenv("HOLDLERP_TEST_KERNEL");
    return v ? v : "";
}

std::string host::forced_kernel_unavailable()
{
    const std::string v = forced_kernel();
    if (v.empty() || v == "baseline")
        return "";
#if defined(__x86_64__) || defined(__i386__)
    if (v == "avx2") {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2")
                   ? ""
                   : "this processor has no AVX2: the AVX2 kernels cannot run here";
    }
#endif
    return "no kernel variant " + v + " on this target";
}

std::string host::macos_dir()
{
#if defined(HOLDLERP_MACHO_LOADER)
    const char *v = std::getenv("HOLDLERP_TEST_MACOS_DIR");
    return v && *v ? std::string(v) + "/" : "";
#else
    return "";
#endif
}

void host::load(const std::string &file, const std::string &setup_name)
{
    if (st().plugins.count(file))
        return;
    const std::string variant = forced_kernel();
    if (const std::string why = forced_kernel_unavailable(); !why.empty())
        fail(why);
    const std::string macos = macos_dir();
    const std::string path = (macos.empty() ? executable_dir() : macos) +
                             (variant.empty() ? "" : "kernel-" + variant + "/") + file;
#if defined(HOLDLERP_MACHO_LOADER)
    if (!macos.empty()) {
        std::string why;
        macho::image *image = macho::load(path, macos_import, why);
        if (!image)
            fail("cannot load " + why);
        auto setup = reinterpret_cast<void (*)()>(macho::symbol(image, ("_" + setup_name).c_str()));
        if (!setup)
            fail("no " + setup_name + " in " + path);
        st().plugins[file] = image;
        setup();
        return;
    }
#endif
#if defined(_WIN32)
    HMODULE lib = LoadLibraryA(path.c_str());
    if (!lib)
        fail("cannot load " + path);
    auto setup = reinterpret_cast<void (*)()>(GetProcAddress(lib, setup_name.c_str()));
#else
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        fail(std::string("cannot load ") + dlerror());
    auto setup = reinterpret_cast<void (*)()>(dlsym(lib, setup_name.c_str()));
#endif
    if (!setup)
        fail("no " + setup_name + " in " + path);
    st().plugins[file] = reinterpret_cast<void *>(lib);
    setup();
}

void host::load_class(const std::string &class_name)
{
    std::string setup = class_name;
    if (!setup.empty() && setup.back() == '~')
        setup.replace(setup.size() - 1, 1, "_tilde");
    std::string suffix = HOLDLERP_SUFFIX;
#if defined(HOLDLERP_MACHO_LOADER)
    if (!macos_dir().empty())
        suffix = HOLDLERP_MACOS_SUFFIX;
#endif
    load(class_name + suffix, setup + "_setup");
}

void host::reset()
{
    st().nodes.clear();
    st().arrays.clear();
    st().errors.clear();
    st().chain.clear();
    // Else a canvas_update_dsp before the next dsp() would rebuild at the
    // block and rate of a graph that no longer exists.
    st().graph_built = false;
}

bool host::multichannel()
{
    const char *v = std::getenv("HOLDLERP_TEST_PD");
    return !(v && std::string(v) == "0.53");
}

t_object *host::create(const std::string &class_name, std::optional<std::string> name,
                       std::optional<t_float> hold)
{
    std::vector<t_atom> args;
    if (name)
        args.push_back(symbol_atom(*name));
    else if (hold)
        args.push_back(float_atom(0));
    if (hold)
        args.push_back(float_atom(*hold));
    t_object *x = create_from(class_name, args);
    if (!x)
        fail("creation failed for " + class_name);
    return x;
}

t_object *host::create_from(const std::string &class_name, const std::vector<t_atom> &args)
{
    _class *cls = nullptr;
    for (auto &c : st().classes)
        if (c->name == class_name)
            cls = c.get();
    if (!cls)
        fail("no class " + class_name);
    if (cls->args != std::vector<t_atomtype>{A_GIMME})
        fail("unexpected creation arguments for " + class_name);
    auto n = std::make_unique<node>();
    n->object = nullptr;
    pending = n.get();
    auto fn = reinterpret_cast<void *(*)(t_symbol *, int, t_atom *)>(cls->newmethod);
    std::vector<t_atom> argv = args;
    void *x = fn(gensym(class_name.c_str()), int(argv.size()), argv.data());
    pending = nullptr;
    if (!x) {
        if (n->object || !n->inlets.empty() || !n->outlets.empty())
            fail("a refused creation made inlets or outlets");
        return nullptr;
    }
    if (n->object != x)
        fail("creation failed for " + class_name);
    if (n->inlets.size() != 2 || n->outlets.size() != 1 ||
        n->inlets[0]->kind != inlet_kind::signal || n->outlets[0]->type != &s_signal)
        fail(class_name + " must make a signal inlet, a control inlet and a signal outlet");
    st().nodes.push_back(std::move(n));
    return st().nodes.back()->object;
}

void host::set(t_object *object, const std::string &array_name)
{
    set(object, std::vector<t_atom>{symbol_atom(array_name)});
}

void host::set(t_object *object, const std::vector<t_atom> &args)
{
    const method_entry *m = find_method(object, gensym("set"));
    if (!m || m->args != std::vector<t_atomtype>{A_GIMME})
        fail("no set method");
    std::vector<t_atom> argv = args;
    reinterpret_cast<void (*)(t_object *, t_symbol *, int, t_atom *)>(m->fn)(
        object, gensym("set"), int(argv.size()), argv.data());
}

void host::send_float(t_object *object, int inlet, t_float value)
{
    node &n = node_of(object);
    if (inlet == 0) {
        *main_scalar(n) = value;
        return;
    }
    if (inlet < 1 || inlet > int(n.inlets.size()))
        fail("no such inlet");
    _inlet &in = *n.inlets[size_t(inlet - 1)];
    switch (in.kind) {
    case inlet_kind::signal: in.scalar = value; break;
    case inlet_kind::message: call_float_method(in.dest, in.selector, value); break;
    case inlet_kind::floatfield: *in.field = value; break;
    }
}

void host::connect(t_object *object, int inlet, bool connected)
{
    if (inlet < 0 || inlet > 1)
        fail("only inlets 0 and 1 carry signals");
    node_of(object).connected[inlet] = connected;
}

void host::connect_channels(t_object *object, int inlet, int channels)
{
    if (inlet < 0 || inlet > 1)
        fail("only inlets 0 and 1 carry signals");
    if (channels < 1 || (channels > 1 && !multichannel()))
        fail("several channels need a multichannel host");
    node &n = node_of(object);
    n.connected[inlet] = true;
    n.in_channels[inlet] = channels;
}

std::span<t_sample> host::input(t_object *object, int inlet)
{
    if (inlet < 0 || inlet > 1)
        fail("only inlets 0 and 1 carry signals");
    node &n = node_of(object);
    return {n.in[inlet].data(), size_t(n.in_channels[inlet]) * size_t(st().block)};
}

void host::share_output(t_object *object, int inlet)
{
    node &n = node_of(object);
    n.connected[inlet] = true;
    n.out_shares = inlet;
}

std::span<const t_sample> host::output(t_object *object)
{
    node &n = node_of(object);
    return {n.out_vec(), size_t(n.out_channels) * size_t(st().block)};
}

int host::output_channels(const t_object *object) const
{
    return node_of(object).out_channels;
}

void host::dsp(int block, t_float sample_rate)
{
    rebuild_graph(block, sample_rate);
}

int host::rebuilds_asked() const
{
    return st().rebuilds_asked;
}

void host::run()
{
    // Unconnected signal inlets get their scalar at every block.
    for (auto &n : st().nodes) {
        for (int k = 0; k < 2; k++) {
            if (n->connected[k] || n->in[k].empty())
                continue;
            const t_float v = k == 0 ? *main_scalar(*n) : n->inlets[0]->scalar;
            std::fill(n->in[k].begin(), n->in[k].begin() + st().block, v);
        }
    }
    for (auto &entry : st().chain) {
        auto f = reinterpret_cast<t_perfroutine>(entry[0]);
        if (f(entry.data()) != entry.data() + entry.size())
            fail("a routine returned the wrong slot");
    }
}

std::span<const t_int> host::routine(const t_object *object) const
{
    // dsp() adds exactly one routine per object, in creation order.
    auto &nodes = st().nodes;
    for (size_t i = 0; i < nodes.size(); i++)
        if (nodes[i]->object == object) {
            if (i >= st().chain.size())
                fail("the object was created after the last dsp()");
            return st().chain[i];
        }
    fail("unknown object");
}

t_word *host::make_array(const std::string &name, int points)
{
    auto a = std::make_unique<_garray>();
    a->pd = garray_class;
    a->info.name = name;
    a->points = points;
    a->block = std::make_unique<word_block>(points, st().where);
    a->words = a->block->get();
    t_word *w = a->words;
    st().arrays[name] = std::move(a);
    return w;
}

t_word *host::make_fenced_array(const std::string &name, int points, int readable)
{
    if (readable < 0 || readable > points)
        fail("the readable part must lie within the array");
    auto a = std::make_unique<_garray>();
    a->pd = garray_class;
    a->info.name = name;
    a->points = points;
    const size_t open = size_t(readable) * sizeof(t_word);
    a->fenced = std::make_unique<fenced_pages>(open, size_t(points - readable) * sizeof(t_word));
    a->words = reinterpret_cast<t_word *>(a->fenced->fence() - open);
    for (int i = 0; i < readable; i++)
        a->words[i].w_float = 0;
    t_word *w = a->words;
    st().arrays[name] = std::move(a);
    return w;
}

void host::make_bad_array(const std::string &name)
{
    make_array(name, 8);
    st().arrays[name]->info.plain_floats = false;
}

t_word *host::resize_array(const std::string &name, int points)
{
    _garray &a = *st().arrays.at(name);
    if (a.fenced)
        fail("a fenced array cannot be resized");
    auto fresh = std::make_unique<word_block>(points, st().where);
    HOST_UNPOISON(a.words, size_t(a.points) * sizeof(t_word));
    for (int i = 0; i < points && i < a.points; i++)
        (*fresh)[size_t(i)] = a.words[size_t(i)];
    a.block = std::move(fresh);
    a.words = a.block->get();
    a.points = points;
    return a.words;
}

void host::remove_array(const std::string &name)
{
    st().arrays.erase(name);
}

void host::set_placement(placement p)
{
    st().where = p;
}

void host::protect_points(const std::string &name, int first, int count)
{
    _garray &a = *st().arrays.at(name);
    if (first < 0 || count < 0 || first > a.points - count)
        fail("protected points outside the array");
    HOST_POISON(a.words + first, size_t(count) * sizeof(t_word));
}

bool host::guards_available()
{
#if defined(HOST_GUARD_PAGES)
    return true;
#else
    return false;
#endif
}

t_word *host::words(const std::string &name)
{
    return st().arrays.at(name)->words;
}

int host::points(const std::string &name) const
{
    return st().arrays.at(name)->points;
}

const array_info &host::array(const std::string &name) const
{
    return st().arrays.at(name)->info;
}

const std::vector<error_line> &host::errors() const
{
    return st().errors;
}

void host::clear_errors()
{
    st().errors.clear();
}

std::vector<t_atomtype> host::class_arguments(const std::string &class_name) const
{
    for (auto &c : st().classes)
        if (c->name == class_name)
            return c->args;
    return {};
}

std::vector<t_atomtype> host::method_arguments(const std::string &class_name,
                                               const std::string &selector) const
{
    for (auto &c : st().classes) {
        auto it = c->methods.find(gensym(selector.c_str()));
        if (c->name == class_name && it != c->methods.end())
            return it->second.args;
    }
    return {};
}

int host::count_errors(const t_object *object, const std::string &text) const
{
    int count = 0;
    for (auto &e : st().errors)
        if (e.object == object && e.text == text)
            count++;
    return count;
}

}  // namespace testhost
