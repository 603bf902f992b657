#include "host/test_host.hpp"
#include "records.hpp"

#include <gtest/gtest.h>

namespace {

using testhost::host;

struct Cyclerp : ::testing::Test {
    host &h = host::get();
    void SetUp() override
    {
        h.load_class("cyclerp~");
        h.reset();
    }
};

TEST_F(Cyclerp, plays_a_515_point_table_one_point_per_sample)
{
    t_word *w = h.make_array("t", 515);
    for (int i = 0; i < 515; i++)
        w[i].w_float = float(i);
    t_object *x = h.create("cyclerp~", "t");
    h.send_float(x, 0, 64);
    h.dsp(64, 32768);
    for (int block = 0; block < 20; block++) {
        h.run();
        auto out = h.output(x);
        for (int i = 0; i < 64; i++)
            ASSERT_EQ(out[size_t(i)], float((block * 64 + i) % 512 + 1)) << block << " " << i;
    }
}

}  // namespace
