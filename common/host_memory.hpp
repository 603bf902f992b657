// Arrays in the host's memory (getbytes gives zeroed memory), sized by
// element count.
#pragma once

#include <m_pd.h>

#include <cstddef>

namespace {

template <class T>
T *allocate(std::size_t count)
{
    return static_cast<T *>(getbytes(count * sizeof(T)));
}

template <class T>
void release(T *&p, std::size_t count)
{
    if (p)
        freebytes(p, count * sizeof(T));
    p = nullptr;
}

}  // namespace
