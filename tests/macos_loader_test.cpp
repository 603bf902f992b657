// The Mach-O loader the macOS files' tests run on: what it refuses, what it
// finds, and the host's variadic calls made by a macOS file's own machine
// code, which reach the test host with every argument: on arm64 through the
// entries for Apple's convention (every variadic argument on the stack), on
// x86-64 directly (the same convention as Linux).
#include "tests/host/macho_loader.hpp"
#include "tests/host/macos_imports.hpp"
#include "tests/host/test_host.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string macos_file(const std::string &name)
{
    return testhost::host::macos_dir() + name;
}

struct refused_file {
    const char *what;
    std::string path;
    const char *reason;
};

TEST(MacosLoader, refuses_a_file_it_cannot_load_as_macos_would_and_says_why)
{
    ASSERT_FALSE(testhost::host::macos_dir().empty()) << "HOLDLERP_TEST_MACOS_DIR is not set";
    const refused_file cases[] = {
        {"an import of the C++ runtime", macos_file("macho_fixture.fat"),
         "cannot bind __Znwm (from a library)"},
        {"this test program, an ELF file", "/proc/self/exe", "not a 64-bit Mach-O file"},
        {"no file", macos_file("no-such-file.d_fat"), "cannot open"},
    };
    for (const refused_file &c : cases) {
        std::string why;
        EXPECT_EQ(macho::load(c.path, testhost::macos_import, why), nullptr) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
}

TEST(MacosLoader, finds_the_exported_setup_routine_and_no_hidden_symbol)
{
    ASSERT_FALSE(testhost::host::macos_dir().empty()) << "HOLDLERP_TEST_MACOS_DIR is not set";
    std::string why;
    const macho::image *image =
        macho::load(macos_file("cyclerp~.d_fat"), testhost::macos_import, why);
    ASSERT_NE(image, nullptr) << why;
    EXPECT_NE(macho::symbol(image, "_cyclerp_tilde_setup"), nullptr);
    EXPECT_EQ(macho::symbol(image, "_cyclerp_tilde_setu"), nullptr);
    // Compiled in, with hidden visibility: not exported.
    EXPECT_EQ(macho::symbol(image, "__Z18pick_block_kernelsv"), nullptr);
}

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
