// The tables an object plays, by name: the creation arguments and set
// messages that name them, and what the last binding left of each.
//
// Output channel i of an object reads table i mod T of its T tables.
// Table 0, its name and its period or point count stay in the object
// record's own fields, so that a one-table object keeps every field as
// before; the others are held here, appended to the record, and bound
// only on hosts with multichannel signals.
#pragma once

#include "table_access.hpp"

// The oscillator's period of a table, as its count check last set it.
struct table_period {
    t_float period_points;      // N
    t_float inv_period_points;  // 1/N
};

// The period an object starts with, before any table is bound.
constexpr table_period default_table_period{512.0f, 1.0f / 512.0f};

// A table after binding: its words, the point count the host gave and,
// for the oscillator, its period.
struct bound_table {
    table_binding binding;
    int point_count;
    table_period period;
};

// Tables 1 to count - 1 (table 0 is the record's own): their names and
// what their last binding left.
struct extra_tables {
    int count = 1;  // every table, the record's own included
    bound_table *tables = nullptr;
};

// Creation arguments: table names, then an optional hold fraction. A float
// 0 alone where the first name goes is the empty name (what an unfilled $1
// gives); any other float there is refused. Anything after the hold
// fraction is ignored, as the host ignores arguments beyond a typed list.
// Returns false for a list that creates no object.
struct creation_args {
    t_symbol *first;
    int name_count;
    const t_atom *names;  // name_count symbols from argv, first included
    t_float hold;
};
bool parse_creation_args(int argc, const t_atom *argv, creation_args &args);

// The leading symbols of an argument list.
int leading_symbols(int argc, const t_atom *argv);

// Takes a set message's names, its leading symbols, the rest ignored:
// the first into `first`, the others into `extra`. A message without a
// name is refused with an error and changes nothing.
enum class set_names { refused, same_count, new_count };
set_names take_set_names(void *object, const char *class_name, table_binding &first,
                         extra_tables &extra, int argc, const t_atom *argv);

// Stores names 1 to count - 1 of `names` (symbols) and starts their tables
// unbound; table 0 is the caller's.
void store_extra_names(extra_tables &extra, int count, const t_atom *names);
void free_extra_tables(extra_tables &extra);

// Binds tables 1 and later in order, each as bind_table binds one, the
// count check getting the table's period.
void bind_extra_tables(void *object, extra_tables &extra, const table_rules &rules);
