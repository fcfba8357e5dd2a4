// Libraries loaded by path: a symbol of a loaded library is found, a missing
// library or symbol answers null with the loader's reason.
#include "runtime/host/host_dynlib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(HostDynlib, FindsASymbolOfALoadedLibraryAndReportsWhatIsMissing)
{
    host_dynlib* m = host_dynlib_open("libm.so.6");
    ASSERT_NE(m, nullptr) << host_dynlib_error();
    auto cos_fn = reinterpret_cast<double (*)(double)>(host_dynlib_symbol(m, "cos"));
    ASSERT_NE(cos_fn, nullptr);
    EXPECT_DOUBLE_EQ(cos_fn(0.0), 1.0);
    EXPECT_EQ(host_dynlib_symbol(m, "no_such_symbol_here"), nullptr);
    EXPECT_NE(std::string(host_dynlib_error()).find("no_such_symbol_here"), std::string::npos) << host_dynlib_error();
    host_dynlib_close(m);

    EXPECT_EQ(host_dynlib_open("/nonexistent/librenderdoc.so"), nullptr);
    EXPECT_NE(std::string(host_dynlib_error()).find("/nonexistent/librenderdoc.so"), std::string::npos);
    EXPECT_EQ(host_dynlib_open(""), nullptr);
    EXPECT_EQ(host_dynlib_open(nullptr), nullptr);
    EXPECT_EQ(host_dynlib_symbol(nullptr, "cos"), nullptr);
    host_dynlib_close(nullptr);
}

} // namespace
