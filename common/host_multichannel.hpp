// The host's multichannel signals, found at run time.
//
// From Pd 0.54 on a signal can carry several channels, each s_length
// samples, one after the other in one buffer. An object whose class says it
// takes them (CLASS_MULTICHANNEL) makes its own output at dsp time with
// signal_setmultiout. Older hosts have neither the flag nor that call, and
// there each object runs exactly as a single-channel object, on its first
// table. The plug-ins import nothing newer than Pd 0.50: the call is looked
// up at run time, once, by the setup routine.
#pragma once

#include <m_pd.h>

#ifndef CLASS_MULTICHANNEL
#define CLASS_MULTICHANNEL 0x10
#endif

// The leading fields of the signal record from Pd 0.54 on: s_n became
// s_length and the channel count sits where 0.53 keeps s_refcount, so it
// is read only from hosts that have multichannel signals.
struct multichannel_signal {
    int s_length;
    t_sample *s_vec;
    t_float s_sr;
    int s_nchans;
};

using setmultiout_routine = void (*)(t_signal **, int);

// The host's signal_setmultiout when it has multichannel signals (Pd 0.54
// or later, and the call found in the host), else null.
setmultiout_routine find_multichannel_host();
