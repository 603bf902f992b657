// A macOS plug-in file whose setup routine makes the host's variadic calls
// with more and mixed arguments than the objects do, so that the test host's
// entries for each caller's convention show every argument arriving: on
// Apple's arm64 every variadic argument travels on the stack, in 8-byte
// slots, floats as doubles.
#include "common/table_access.hpp"

namespace {

t_class *fixture_class;

void *fixture_new(t_floatarg, t_symbol *, t_floatarg)
{
    return pd_new(fixture_class);
}

void fixture_many(void *, t_floatarg, t_floatarg, t_symbol *, t_floatarg, t_floatarg)
{}

}  // namespace

HOLDLERP_EXPORT void variadic_tilde_setup(void)
{
    fixture_class =
        class_new(gensym("variadic~"), reinterpret_cast<t_newmethod>(fixture_new), nullptr,
                  sizeof(t_object), CLASS_DEFAULT, A_DEFFLOAT, A_DEFSYMBOL, A_DEFFLOAT, A_NULL);
    class_addmethod(fixture_class, reinterpret_cast<t_method>(fixture_many), gensym("many"),
                    A_FLOAT, A_FLOAT, A_SYMBOL, A_FLOAT, A_FLOAT, A_NULL);
    // Nine floats: more than the eight vector registers, so that a callee
    // reading them from registers instead of the stack cannot match by luck.
    pd_error(nullptr, "%s %d %g %s %d %g %s %d %g %g %g %g %g %g %g %c", "one", 2, 3.5, "four", -5,
             0.0625f, "seven", 8, -9.25, 10.5, -11.0, 12.125, 1e13, -1.5e-14, 15.0, 'z');
}
