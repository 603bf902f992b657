// The host's variadic calls made by a macOS file's own machine code reach
// the test host with every argument: on arm64 through the entries for
// Apple's convention (every variadic argument on the stack), on x86-64
// directly (the same convention as Linux).
#include "tests/host/test_host.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(MacosVariadic, a_macos_file_s_variadic_host_calls_arrive_with_every_argument)
{
    auto &h = testhost::host::get();
    ASSERT_FALSE(testhost::host::macos_dir().empty()) << "HOLDLERP_TEST_MACOS_DIR is not set";
    h.clear_errors();
    h.load("variadic_fixture.d_fat", "variadic_tilde_setup");

    ASSERT_EQ(h.errors().size(), 1u);
    EXPECT_EQ(h.errors()[0].object, nullptr);
    EXPECT_EQ(h.errors()[0].text,
              "one 2 3.5 four -5 0.0625 seven 8 -9.25 10.5 -11 12.125 1e+13 -1.5e-14 15 z");
    EXPECT_EQ(h.class_arguments("variadic~"),
              (std::vector<t_atomtype>{A_DEFFLOAT, A_DEFSYMBOL, A_DEFFLOAT}));
    EXPECT_EQ(h.method_arguments("variadic~", "many"),
              (std::vector<t_atomtype>{A_FLOAT, A_FLOAT, A_SYMBOL, A_FLOAT, A_FLOAT}));
}

}  // namespace
