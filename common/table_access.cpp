#include "table_access.hpp"

void bind_table(void *object, table_binding &binding, t_symbol *name, int &count,
                const table_rules &rules, table_period *period)
{
    auto *array = reinterpret_cast<t_garray *>(pd_findbyclass(name, garray_class));
    if (!array) {
        // An object created without a name stays quietly silent.
        if (*name->s_name)
            pd_error(object, rules.no_such_array, name->s_name);
        binding.words = nullptr;
        return;
    }
    if (!garray_getfloatwords(array, &count, &binding.words)) {
        pd_error(object, rules.bad_template, name->s_name);
        binding.words = nullptr;
        return;
    }
    if (rules.accept_count && !rules.accept_count(object, period, name, count))
        binding.words = nullptr;
    // The array is in use even when its size was refused: the host then
    // rebuilds the graph when it changes, giving the object another chance.
    garray_usedindsp(array);
}
