/*
 * Reads table names from creation arguments and set messages, keeps those after the first in an
 * allocated array, and binds them to host arrays. Storing names frees the old entries and starts
 * the new ones unbound, so bind_extra_tables has to run before those tables have words to read.
 * The first table stays with the caller.
 */
#include "table_names.hpp"

#include "host_memory.hpp"

bool parse_creation_args(int argc, const t_atom *argv, creation_args &args)
{
    // The defaults describe one table with the empty name. names can stay null, because
    // store_extra_names returns at a count of 1 before reading it.
    args = {&s_, 1, nullptr, 0};
    int i = 0;
    if (argc > 0 && argv[0].a_type == A_FLOAT) {
        if (argv[0].a_w.w_float != 0)
            return false;
        i = 1;
    } else {
        i = leading_symbols(argc, argv);
        if (i > 0) {
            args.first = argv[0].a_w.w_symbol;
            args.name_count = i;
            args.names = argv;
        }
    }
    if (i < argc) {
        if (argv[i].a_type != A_FLOAT)
            return false;
        args.hold = argv[i].a_w.w_float;
    }
    return true;
}

int leading_symbols(int argc, const t_atom *argv)
{
    int count = 0;
    while (count < argc && argv[count].a_type == A_SYMBOL)
        count++;
    return count;
}

set_names take_set_names(void *object, const char *class_name, table_binding &first,
                         extra_tables &extra, int argc, const t_atom *argv)
{
    const int names = leading_symbols(argc, argv);
    if (!names) {
        pd_error(object, "%s: set: expected one or more table names", class_name);
        return set_names::refused;
    }
    // Read before store_extra_names overwrites it. Two names replaced by two others still give
    // same_count.
    const int before = extra.count;
    first.array_name = argv[0].a_w.w_symbol;
    store_extra_names(extra, names, argv);
    return names == before ? set_names::same_count : set_names::new_count;
}

void store_extra_names(extra_tables &extra, int count, const t_atom *names)
{
    free_extra_tables(extra);
    extra.count = count;
    if (count <= 1)
        return;
    const std::size_t n = std::size_t(count - 1);
    extra.tables = allocate<bound_table>(n);
    for (std::size_t i = 0; i < n; i++) {
        // getbytes gives zeroed memory: unbound, no points.
        extra.tables[i].binding.array_name = names[i + 1].a_w.w_symbol;
        extra.tables[i].period = default_table_period;
    }
}

void bind_extra_tables(void *object, extra_tables &extra, const table_rules &rules)
{
    for (int i = 0; i + 1 < extra.count; i++) {
        bound_table &t = extra.tables[i];
        bind_table(object, t.binding, t.binding.array_name, t.point_count, rules, &t.period);
    }
}

void free_extra_tables(extra_tables &extra)
{
    // count includes the caller's own table, so 3 means 2 allocated entries.
    const std::size_t n = extra.count > 1 ? std::size_t(extra.count - 1) : 0;
    release(extra.tables, n);
    extra.count = 1;
}
