#include "baselines.hpp"

#include <cstring>

namespace baseline {

namespace sse2 {
t_int *linear_read(t_int *w);
}
namespace avx2 {
t_int *linear_read(t_int *w);
}

routine linear_read(const char *variant)
{
    return std::strcmp(variant, "avx2") == 0 ? avx2::linear_read : sse2::linear_read;
}

}  // namespace baseline
