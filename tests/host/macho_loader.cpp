#include "macho_loader.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <sys/mman.h>

namespace macho {

namespace {

constexpr std::uint32_t fat_magic = 0xcafebabe;
constexpr std::uint32_t mh_magic_64 = 0xfeedfacf;
#if defined(__x86_64__)
constexpr std::uint32_t this_cpu = 0x01000007;
constexpr const char *this_arch = "x86_64";
#elif defined(__aarch64__)
constexpr std::uint32_t this_cpu = 0x0100000c;
constexpr const char *this_arch = "arm64";
#else
#error "a Mach-O slice runs only on x86-64 and arm64"
#endif
constexpr std::uint32_t mh_dylib = 6, mh_bundle = 8;
constexpr std::uint32_t lc_segment_64 = 0x19, lc_symtab = 0x2, lc_dyld_info = 0x22,
                        lc_dyld_info_only = 0x80000022, lc_dyld_chained_fixups = 0x80000034;
constexpr std::uint32_t s_mod_init_func_pointers = 0x9, s_init_func_offsets = 0x16;
constexpr std::uint32_t sg_read_only = 0x10;
constexpr int ordinal_flat_lookup = -2;

struct segment {
    std::uint64_t vmaddr, vmsize, fileoff, filesize;
    std::uint32_t initprot, flags;
};

struct section {
    std::uint64_t addr, size;
    std::uint32_t type;
};

struct failure {
    std::string why;
};

std::uint32_t big_endian_word(const std::vector<std::uint8_t> &d, std::size_t at)
{
    if (at + 4 > d.size())
        throw failure{"truncated universal header"};
    return std::uint32_t(d[at]) << 24 | std::uint32_t(d[at + 1]) << 16 |
           std::uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// Mach-O slices are little-endian, as both processors are.
template <class T>
T read(const std::vector<std::uint8_t> &d, std::size_t at)
{
    if (at > d.size() || d.size() - at < sizeof(T))
        throw failure{"truncated load command"};
    T v;
    std::memcpy(&v, d.data() + at, sizeof v);
    return v;
}

std::vector<std::uint8_t> slice_for_this_cpu(std::vector<std::uint8_t> file)
{
    if (big_endian_word(file, 0) != fat_magic)
        return file;
    const std::uint32_t count = big_endian_word(file, 4);
    for (std::uint32_t i = 0; i < count; i++) {
        const std::size_t at = 8 + 20 * std::size_t(i);
        if (big_endian_word(file, at) != this_cpu)
            continue;
        const std::size_t offset = big_endian_word(file, at + 8);
        const std::size_t size = big_endian_word(file, at + 12);
        if (offset > file.size() || file.size() - offset < size)
            throw failure{"slice runs past the end of the file"};
        return {file.begin() + std::ptrdiff_t(offset),
                file.begin() + std::ptrdiff_t(offset + size)};
    }
    throw failure{std::string("no ") + this_arch + " slice"};
}

// The opcode streams' numbers.
struct stream {
    const std::uint8_t *p, *end;
    bool done() const { return p >= end; }
    std::uint8_t byte()
    {
        if (p >= end)
            throw failure{"opcode stream ends inside an opcode"};
        return *p++;
    }
    std::uint64_t uleb()
    {
        std::uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            const std::uint8_t b = byte();
            if (shift < 64)
                v |= std::uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
    }
    std::int64_t sleb()
    {
        std::int64_t v = 0;
        int shift = 0;
        std::uint8_t b;
        do {
            b = byte();
            if (shift < 64)
                v |= std::int64_t(b & 0x7f) << shift;
            shift += 7;
        } while (b & 0x80);
        if (shift < 64 && (b & 0x40))
            v |= -(std::int64_t(1) << shift);
        return v;
    }
    const char *text()
    {
        const char *s = reinterpret_cast<const char *>(p);
        while (p < end && *p)
            p++;
        if (p >= end)
            throw failure{"opcode stream ends inside a symbol name"};
        p++;
        return s;
    }
};

}  // namespace

struct image {
    std::uint8_t *mapping = nullptr;
    std::size_t span = 0;
    std::uint8_t *base = nullptr;  // where vmaddr 0 lands
    std::vector<segment> segments;
    std::vector<section> sections;
    std::vector<std::uint8_t> slice;
    std::uint32_t symoff = 0, nsyms = 0, stroff = 0, strsize = 0;
    std::uint32_t rebase[2] = {}, bind[2] = {}, weak_bind[2] = {}, lazy_bind[2] = {};
    bool has_dyld_info = false;

    std::uint64_t *pointer_at(std::uint32_t seg, std::uint64_t offset) const
    {
        if (seg >= segments.size() || offset + 8 > segments[seg].vmsize)
            throw failure{"fixup outside its segment"};
        return reinterpret_cast<std::uint64_t *>(base + segments[seg].vmaddr + offset);
    }
    stream opcodes(const std::uint32_t (&range)[2]) const
    {
        if (range[0] > slice.size() || slice.size() - range[0] < range[1])
            throw failure{"opcode stream outside the file"};
        return {slice.data() + range[0], slice.data() + range[0] + range[1]};
    }
};

namespace {

void read_load_commands(image &img)
{
    const auto &d = img.slice;
    if (read<std::uint32_t>(d, 0) != mh_magic_64)
        throw failure{"not a 64-bit Mach-O file"};
    if (read<std::uint32_t>(d, 4) != this_cpu)
        throw failure{std::string("a thin file not for ") + this_arch};
    const std::uint32_t type = read<std::uint32_t>(d, 12);
    if (type != mh_bundle && type != mh_dylib)
        throw failure{"neither a bundle nor a dynamic library"};
    const std::uint32_t ncmds = read<std::uint32_t>(d, 16);
    std::size_t at = 32;
    for (std::uint32_t i = 0; i < ncmds; i++) {
        const std::uint32_t cmd = read<std::uint32_t>(d, at);
        const std::uint32_t size = read<std::uint32_t>(d, at + 4);
        if (size < 8)
            throw failure{"load command of size < 8"};
        if (cmd == lc_segment_64) {
            segment s{read<std::uint64_t>(d, at + 24), read<std::uint64_t>(d, at + 32),
                      read<std::uint64_t>(d, at + 40), read<std::uint64_t>(d, at + 48),
                      read<std::uint32_t>(d, at + 60), read<std::uint32_t>(d, at + 68)};
            if (s.filesize > s.vmsize || s.fileoff > d.size() || d.size() - s.fileoff < s.filesize)
                throw failure{"segment outside the file"};
            const std::uint32_t nsects = read<std::uint32_t>(d, at + 64);
            for (std::uint32_t k = 0; k < nsects; k++) {
                const std::size_t sect = at + 72 + 80 * std::size_t(k);
                img.sections.push_back({read<std::uint64_t>(d, sect + 32),
                                        read<std::uint64_t>(d, sect + 40),
                                        read<std::uint32_t>(d, sect + 64) & 0xff});
            }
            img.segments.push_back(s);
        } else if (cmd == lc_dyld_info || cmd == lc_dyld_info_only) {
            img.has_dyld_info = true;
            for (int k = 0; k < 2; k++) {
                img.rebase[k] = read<std::uint32_t>(d, at + 8 + 4 * std::size_t(k));
                img.bind[k] = read<std::uint32_t>(d, at + 16 + 4 * std::size_t(k));
                img.weak_bind[k] = read<std::uint32_t>(d, at + 24 + 4 * std::size_t(k));
                img.lazy_bind[k] = read<std::uint32_t>(d, at + 32 + 4 * std::size_t(k));
            }
        } else if (cmd == lc_symtab) {
            img.symoff = read<std::uint32_t>(d, at + 8);
            img.nsyms = read<std::uint32_t>(d, at + 12);
            img.stroff = read<std::uint32_t>(d, at + 16);
            img.strsize = read<std::uint32_t>(d, at + 20);
        } else if (cmd == lc_dyld_chained_fixups) {
            throw failure{"chained fixups, which ld64.lld-14 does not write: not read here"};
        }
        at += size;
    }
    if (img.segments.empty())
        throw failure{"no segments"};
}

void map_segments(image &img)
{
    std::uint64_t low = UINT64_MAX, high = 0;
    for (const segment &s : img.segments) {
        if (s.vmsize == 0)
            continue;
        low = std::min(low, s.vmaddr);
        high = std::max(high, s.vmaddr + s.vmsize);
    }
    img.span = std::size_t(high - low);
    void *m = mmap(nullptr, img.span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        throw failure{"cannot map the segments"};
    img.mapping = static_cast<std::uint8_t *>(m);
    img.base = img.mapping - low;
    for (const segment &s : img.segments)
        std::memcpy(img.base + s.vmaddr, img.slice.data() + s.fileoff, s.filesize);
}

void apply_rebases(image &img)
{
    stream in = img.opcodes(img.rebase);
    std::uint32_t seg = 0;
    std::uint64_t offset = 0;
    const auto slide = reinterpret_cast<std::uint64_t>(img.base);
    auto rebase = [&](std::uint64_t times, std::uint64_t step) {
        for (std::uint64_t i = 0; i < times; i++) {
            *img.pointer_at(seg, offset) += slide;
            offset += step;
        }
    };
    while (!in.done()) {
        const std::uint8_t b = in.byte(), op = b & 0xf0, imm = b & 0x0f;
        switch (op) {
        case 0x00: return;
        case 0x10:
            if (imm != 1)
                throw failure{"rebase of a kind other than a pointer"};
            break;
        case 0x20: seg = imm, offset = in.uleb(); break;
        case 0x30: offset += in.uleb(); break;
        case 0x40: offset += imm * 8u; break;
        case 0x50: rebase(imm, 8); break;
        case 0x60: rebase(in.uleb(), 8); break;
        case 0x70: rebase(1, in.uleb() + 8); break;
        case 0x80: {
            const std::uint64_t times = in.uleb();
            rebase(times, in.uleb() + 8);
            break;
        }
        default: throw failure{"unknown rebase opcode"};
        }
    }
}

// One bind stream. Weak binds are the host's only where it has the name;
// elsewhere the image keeps its own definition.
void apply_binds(image &img, const std::uint32_t (&range)[2], resolver resolve, bool weak)
{
    stream in = img.opcodes(range);
    std::uint32_t seg = 0;
    std::uint64_t offset = 0;
    std::int64_t addend = 0;
    int ordinal = 0;
    const char *name = nullptr;
    bool weak_import = false;
    auto bind = [&](std::uint64_t times, std::uint64_t step) {
        if (!name)
            throw failure{"bind without a symbol"};
        void *target = resolve(name, ordinal == ordinal_flat_lookup);
        if (!target && !weak && !weak_import)
            throw failure{std::string("cannot bind ") + name +
                          (ordinal == ordinal_flat_lookup ? " (looked up in the host)"
                                                          : " (from a library)")};
        for (std::uint64_t i = 0; i < times; i++) {
            if (target || !weak)
                *img.pointer_at(seg, offset) =
                    reinterpret_cast<std::uint64_t>(target) + std::uint64_t(addend);
            offset += step;
        }
    };
    while (!in.done()) {
        const std::uint8_t b = in.byte(), op = b & 0xf0, imm = b & 0x0f;
        switch (op) {
        case 0x00: break;  // ends one lazy entry; the stream goes on
        case 0x10: ordinal = imm; break;
        case 0x20: ordinal = int(in.uleb()); break;
        case 0x30: ordinal = imm ? int(std::int8_t(0xf0 | imm)) : 0; break;
        case 0x40: weak_import = imm & 1, name = in.text(); break;
        case 0x50:
            if (imm != 1)
                throw failure{"bind of a kind other than a pointer"};
            break;
        case 0x60: addend = in.sleb(); break;
        case 0x70: seg = imm, offset = in.uleb(); break;
        case 0x80: offset += in.uleb(); break;
        case 0x90: bind(1, 8); break;
        case 0xa0: bind(1, in.uleb() + 8); break;
        case 0xb0: bind(1, imm * 8u + 8); break;
        case 0xc0: {
            const std::uint64_t times = in.uleb();
            bind(times, in.uleb() + 8);
            break;
        }
        default: throw failure{"unknown bind opcode"};
        }
    }
}

void protect_segments(image &img)
{
    for (const segment &s : img.segments) {
        if (s.vmsize == 0)
            continue;
        int prot = int(s.initprot & 7);
        if (s.flags & sg_read_only)
            prot &= ~PROT_WRITE;
        if (mprotect(img.base + s.vmaddr, s.vmsize, prot) != 0)
            throw failure{"cannot protect a segment"};
        if (prot & PROT_EXEC)
            __builtin___clear_cache(reinterpret_cast<char *>(img.base + s.vmaddr),
                                    reinterpret_cast<char *>(img.base + s.vmaddr + s.vmsize));
    }
}

void run_initialisers(const image &img)
{
    for (const section &s : img.sections) {
        if (s.type == s_mod_init_func_pointers) {
            for (std::uint64_t at = 0; at + 8 <= s.size; at += 8) {
                std::uint64_t fn;
                std::memcpy(&fn, img.base + s.addr + at, 8);
                reinterpret_cast<void (*)()>(fn)();
            }
        } else if (s.type == s_init_func_offsets) {
            // Offsets from the image's header, the start of its first segment.
            for (std::uint64_t at = 0; at + 4 <= s.size; at += 4) {
                std::uint32_t off;
                std::memcpy(&off, img.base + s.addr + at, 4);
                reinterpret_cast<void (*)()>(img.mapping + off)();
            }
        }
    }
}

}  // namespace

image *load(const std::string &path, resolver resolve, std::string &error)
{
    auto img = new image;
    try {
        std::ifstream f(path, std::ios::binary);
        if (!f)
            throw failure{"cannot open"};
        img->slice = slice_for_this_cpu(
            {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()});
        read_load_commands(*img);
        if (!img->has_dyld_info)
            throw failure{"no LC_DYLD_INFO_ONLY"};
        map_segments(*img);
        apply_rebases(*img);
        apply_binds(*img, img->bind, resolve, false);
        apply_binds(*img, img->lazy_bind, resolve, false);
        apply_binds(*img, img->weak_bind, resolve, true);
        protect_segments(*img);
        run_initialisers(*img);
    } catch (const failure &f) {
        error = path + ": " + f.why;
        if (img->mapping)
            munmap(img->mapping, img->span);
        delete img;
        return nullptr;
    }
    return img;
}

void *symbol(const image *img, const char *name)
{
    constexpr std::uint8_t n_ext = 0x01, n_type = 0x0e, n_sect = 0x0e;
    const auto &d = img->slice;
    const std::size_t length = std::strlen(name);
    try {
        for (std::uint32_t i = 0; i < img->nsyms; i++) {
            const std::size_t at = img->symoff + 16 * std::size_t(i);
            const std::uint32_t strx = read<std::uint32_t>(d, at);
            const std::uint8_t type = read<std::uint8_t>(d, at + 4);
            if (!(type & n_ext) || (type & n_type) != n_sect || strx >= img->strsize ||
                img->strsize - strx <= length || std::size_t(img->stroff) + img->strsize > d.size())
                continue;
            // The name and its terminating zero.
            if (std::memcmp(d.data() + img->stroff + strx, name, length + 1) == 0)
                return img->base + read<std::uint64_t>(d, at + 8);
        }
    } catch (const failure &) {
    }
    return nullptr;
}

}  // namespace macho
