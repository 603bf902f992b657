// The object records as the plug-ins lay them out, field for field, so that
// tests can look at an object's state through the host's record pointer.
#pragma once

#include <m_pd.h>

struct cyclerp_record {
    t_object x_obj;
    t_symbol *array_name;
    t_word *words;
    t_float main_scalar;
    t_float inv_sample_rate;
    t_float period_points;
    t_float inv_period_points;
    t_float cached_hold;
    t_float ramp_scale;
    double phase;
};

struct seeklerp_record {
    t_object x_obj;
    t_symbol *array_name;
    t_word *words;
    t_float main_scalar;
    t_float onset;
    t_float cached_hold;
    t_float ramp_scale;
    int point_count;
};
