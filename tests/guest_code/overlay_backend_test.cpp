// The overlay compile tier, the autocompile configuration and the code provider.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "runtime/guest_code/autocompile.h"
#include "runtime/guest_code/code_provider.h"
#include "runtime/guest_code/overlay_backend.h"

namespace {

// Codes 1 and 3 stand for gcc and tcc as effective tiers. A recognised environment value beats the
// wanted one: with "gcc" in the environment, "tcc" wanted and no toolchain, the answer is still 1.
// An unknown value such as "bogus" is passed over in favour of the wanted name, and with neither
// given the request counts as "auto", which yields gcc if a toolchain is present and tcc if not.
TEST(OverlayBackend, Resolution) {
  struct Case {
    const char* env;  // PSX_OVERLAY_BACKEND, null = unset
    const char* wanted;
    int toolchain;
    int effective;
    const char* msg;
  };
  const Case cases[] = {
      {nullptr, "gcc", 0, 1, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
      {nullptr, "auto", 0, 3, "backend resolved: want=auto effective=tcc (gcc_toolchain=0)"},
      {nullptr, nullptr, 1, 1, "backend resolved: want=auto effective=gcc (gcc_toolchain=1)"},
      {nullptr, "auto-no-gcc", 1, 3, "backend resolved: want=auto-no-gcc effective=tcc (gcc_toolchain=1)"},
      {nullptr, "tcc", 1, 3, "backend resolved: want=tcc effective=tcc (gcc_toolchain=1)"},
      {"auto-no-gcc", "gcc", 1, 3, "backend resolved: want=auto-no-gcc effective=tcc (gcc_toolchain=1)"},
      {"auto", "tcc", 0, 3, "backend resolved: want=auto effective=tcc (gcc_toolchain=0)"},
      {"gcc", "tcc", 0, 1, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
      {"bogus", "tcc", 1, 3, "backend resolved: want=tcc effective=tcc (gcc_toolchain=1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    if (c.env) setenv("PSX_OVERLAY_BACKEND", c.env, 1);
    else unsetenv("PSX_OVERLAY_BACKEND");
    // Resolve has to run first, because the active tier and the last message read back below are
    // what this call leaves behind.
    EXPECT_EQ(overlay_backend_resolve(c.wanted, c.toolchain), c.effective);
    EXPECT_EQ(overlay_backend_active(), c.effective);
    EXPECT_STREQ(overlay_backend_last_msg(), c.msg);
  }
  unsetenv("PSX_OVERLAY_BACKEND");
  EXPECT_STREQ(overlay_backend_name(2), "auto");
  EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
  // A number outside the known tiers reads as "auto" instead of giving null.
  EXPECT_STREQ(overlay_backend_name(9), "auto");
}

// Configuring a command makes the provider report itself configured, yet a request is still
// answered with 0 and it never turns busy.
TEST(OverlayBackend, ProviderIsInertButReportsItsConfiguration) {
  const CodeProvider* p = code_provider_active();
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->name, "gcc");
  autocompile_configure(nullptr, nullptr);
  EXPECT_EQ(p->configured(), 0);
  autocompile_configure("compile --all", "/tmp");
  EXPECT_EQ(p->configured(), 1);
  EXPECT_EQ(p->request(), 0);
  EXPECT_EQ(p->busy(), 0);
  EXPECT_EQ(autocompile_degraded_reason(), nullptr);
  char buf[2048];
  const size_t n = autocompile_status_json(buf, sizeof buf);
  // The returned length leaves out the terminating zero, so it must equal what a string built from
  // the buffer measures.
  EXPECT_EQ(n, std::string(buf).size());
  EXPECT_EQ(std::string(buf).rfind("{\"degraded\":0,\"degraded_reason\":\"\",\"configured\":1,\"state\":\"idle\"", 0), 0u)
      << buf;
  EXPECT_NE(std::string(buf).find("\"last_exit\":-1,"), std::string::npos);
}

// The first call looks along a PATH that names no folder and gets 0. The second has the usual
// folders and must still get 0, which shows that the answer is kept and PATH is not searched
// again.
TEST(OverlayBackend, ToolchainAnswerIsComputedOnce) {
  setenv("PATH", "::", 1);
  EXPECT_EQ(autocompile_toolchain_available(), 0);
  setenv("PATH", "/usr/bin:/bin", 1);
  EXPECT_EQ(autocompile_toolchain_available(), 0);
}

}  // namespace
