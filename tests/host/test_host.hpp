// A small stand-in for the Pd host, enough to load the built plug-in files
// the way the host does and drive their objects block by block.
//
// It implements the host calls the plug-ins import and adds a
// C++ interface for tests: named arrays, objects with their three inlets
// and one outlet, signal-graph rebuilds, blocks, and every pd_error line.
#pragma once

#include <m_pd.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

// On Windows the host is pd.dll, which the plug-ins import from; the test
// interface lives there too, built with PD_INTERNAL like the host API.
#if defined(_WIN32) && defined(PD_INTERNAL)
#define TESTHOST_API __declspec(dllexport)
#elif defined(_WIN32)
#define TESTHOST_API __declspec(dllimport)
#else
#define TESTHOST_API
#endif

namespace testhost {

struct error_line {
    const void *object;
    std::string text;
};

// Where the host puts the words of the arrays it makes or resizes.
enum class placement {
    // An exact-size heap block: AddressSanitizer's redzones catch a read just
    // past either end, its quarantine a read of freed words.
    heap,
    // The last word ends a readable page, and on both sides lie inaccessible
    // pages reaching further than any int index, so that any element offset an
    // object can form outside the array faults, with or without
    // AddressSanitizer (which also covers the slack before the first word).
    // Released words stay inaccessible while a dozen or so later guarded
    // arrays are made. Needs a 64-bit POSIX system; elsewhere it falls back
    // to the heap (see guards_available).
    guarded,
};

// An array the host owns. Its words are allocated to the exact size, so a
// read past either end is caught by AddressSanitizer.
struct array_info {
    std::string name;
    bool plain_floats = true;
    int used_in_dsp = 0;  // garray_usedindsp calls
};

class TESTHOST_API host {
public:
    // The one host of the process: the plug-ins' calls reach it through
    // free functions.
    static host &get();

    // The kernel variant forced by the plug-in copies this test run loads,
    // from the test's own environment: HOLDLERP_TEST_KERNEL=baseline or avx2
    // loads the files from kernel-<variant>/ beside the executable, the
    // copies built to run that variant only. Empty: the shipped files, which
    // pick their variant themselves.
    static std::string forced_kernel();
    // Why the forced variant cannot run on this processor, or empty.
    static std::string forced_kernel_unavailable();

    // The folder of universal macOS files this test run loads instead of
    // this target's own, through the Mach-O loader, from the test's own
    // environment (HOLDLERP_TEST_MACOS_DIR, with a forced variant's files in
    // its kernel-<variant>/), with a trailing slash; empty: this target's.
    static std::string macos_dir();

    // Loads a plug-in file found beside the test executable (or in the
    // forced variant's folder, or the macOS folder) and calls its setup
    // routine. A file already loaded is not loaded again.
    void load(const std::string &file, const std::string &setup_name);
    // Loads the plug-in of a class built for this target ("cyclerp~"):
    // its file name and setup routine follow from the class name.
    void load_class(const std::string &class_name);

    // Forgets all objects, arrays, error lines and the signal graph.
    // Classes stay registered, as they do in the real host.
    void reset();

    // The Pd version this host stands for, from the test's own environment:
    // HOLDLERP_TEST_PD=0.53 is a host without multichannel signals (the
    // 0.53 signal record, no signal_setmultiout); anything else, or nothing,
    // Pd 0.55 with them.
    static bool multichannel();

    // Creates an object from a name and a hold fraction, as a patch's
    // [class name hold] does: a missing name with a hold is passed as the 0
    // of an unfilled $1.
    t_object *create(const std::string &class_name, std::optional<std::string> name = {},
                     std::optional<t_float> hold = {});
    // Creates an object from any argument list; null when the class
    // refuses it (the host then creates no object).
    t_object *create_from(const std::string &class_name, const std::vector<t_atom> &args);

    // Messages.
    void set(t_object *object, const std::string &array_name);
    void set(t_object *object, const std::vector<t_atom> &args);
    // A float to inlet 0 (left), 1 or 2. For an unconnected signal inlet
    // this is the scalar the host copies into its buffer at every block.
    void send_float(t_object *object, int inlet, t_float value);

    // Signal inputs: a connected inlet takes its samples from input();
    // an unconnected one from its scalar.
    void connect(t_object *object, int inlet, bool connected = true);
    // A connected inlet of `channels` channels from the next dsp() on (a
    // multichannel host only); input() then holds them one after the other.
    void connect_channels(t_object *object, int inlet, int channels);
    std::span<t_sample> input(t_object *object, int inlet);
    // Makes the object's outlet use the same buffer as one of its inlets
    // (which is then treated as connected), as the host may do. In a
    // multichannel host the output takes over the inlet's very signal
    // record and its buffer, which is as large as the power of two at or
    // above the input's samples, as the real host reuses a freed signal of
    // the same size: an output of more channels that still fits shares it.
    void share_output(t_object *object, int inlet);
    // Every output channel, one after the other.
    std::span<const t_sample> output(t_object *object);
    int output_channels(const t_object *object) const;

    // Rebuilds the signal graph: calls every object's dsp method in
    // creation order with buffers of `block` samples at `sample_rate`.
    // An object may ask for a rebuild (canvas_update_dsp): once a graph
    // exists, that rebuilds it at once with the same block and rate.
    void dsp(int block, t_float sample_rate);
    int rebuilds_asked() const;
    // Runs one block of every routine in the graph.
    void run();
    // The routine the object's dsp method added at the last dsp(), with its
    // arguments: slot 0 is the routine, slots 1 to 5 what it was added with.
    // Lets a benchmark call it directly, without run()'s bookkeeping.
    std::span<const t_int> routine(const t_object *object) const;

    // Arrays. Values read and written through words().
    t_word *make_array(const std::string &name, int points);
    // An array whose elements from `readable` on lie on memory that faults
    // on any access, so that a read of them ends the test run. Elements
    // below `readable` start at 0 and are read and written as usual.
    t_word *make_fenced_array(const std::string &name, int points, int readable);
    // An array whose elements are not plain floats: binding to it fails.
    void make_bad_array(const std::string &name);
    // Moves the array to freshly allocated memory of the new size (the old
    // memory is released), keeping the values that fit, zeroing the rest.
    //
    // The real host rebuilds the signal graph whenever an array in use
    // changes its memory: after resize_array or remove_array, call dsp()
    // before the next run(), or the objects still hold the released words.
    t_word *resize_array(const std::string &name, int points);
    void remove_array(const std::string &name);
    // Placement of the words of arrays made or resized from now on. reset()
    // does not change it.
    void set_placement(placement p);
    // Makes `count` points from `first` unreadable under AddressSanitizer,
    // so that an object reading a point it must never read is reported;
    // a no-op in builds without it. Resizing or removing the array lifts it.
    void protect_points(const std::string &name, int first, int count);
    // True when placement::guarded does not fall back to the heap.
    static bool guards_available();
    t_word *words(const std::string &name);
    int points(const std::string &name) const;
    const array_info &array(const std::string &name) const;

    const std::vector<error_line> &errors() const;
    void clear_errors();
    // How many error lines name `object` and read exactly `text`.
    int count_errors(const t_object *object, const std::string &text) const;

    // The argument types a class was registered with, and those of one of
    // its methods (empty for a class or method the host does not have).
    std::vector<t_atomtype> class_arguments(const std::string &class_name) const;
    std::vector<t_atomtype> method_arguments(const std::string &class_name,
                                             const std::string &selector) const;

private:
    host() = default;
};

inline t_atom symbol_atom(const std::string &name)
{
    t_atom a;
    SETSYMBOL(&a, gensym(name.c_str()));
    return a;
}

inline t_atom float_atom(t_float value)
{
    t_atom a;
    SETFLOAT(&a, value);
    return a;
}

// Reads the object record of the plug-in class as the tests know it.
template <class Record>
Record &record(t_object *object)
{
    return *reinterpret_cast<Record *>(object);
}

}  // namespace testhost
