// The platform's system services: libraries, message boxes and the platform family.
#include <gtest/gtest.h>

#include "platform/System.h"

namespace {

TEST(SystemTest, LibrariesLoadAndResolve) {
  // The C math library is present on glibc systems. cos(0.0) is exactly 1.0, so an exact
  // comparison holds.
  HMODULE math = LoadLibrary("libm.so.6");
  ASSERT_NE(math, nullptr);
  auto cosine = reinterpret_cast<double (*)(double)>(GetProcAddress(math, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(GetProcAddress(math, "no_such_function"), nullptr);
  FreeLibrary(math);
  // A library that cannot be found yields nullptr, and FreeLibrary is expected to accept nullptr.
  EXPECT_EQ(LoadLibrary("libno-such-library.so"), nullptr);
  FreeLibrary(nullptr);
}

TEST(SystemTest, MessageBoxWithoutDisplayAnswersAtOnce) {
  testing::internal::CaptureStderr();
  // With no handler and no display, the box prints "caption: text" to stderr and answers IDOK,
  // even though Cancel was offered.
  EXPECT_EQ(MessageBox("Invalid entry", "Dial-up", MB_OKCANCEL | MB_ICONERROR), IDOK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Dial-up: Invalid entry\n");

  std::string shown;
  // A handler replaces that path and its return value becomes MessageBox's result. It is reset to
  // nullptr so later tests get the default.
  SetMessageBoxHandler([&](const std::string& text, const std::string& caption, int) {
    shown = caption + "|" + text;
    return IDCANCEL;
  });
  EXPECT_EQ(MessageBox("text", "caption", MB_OK), IDCANCEL);
  EXPECT_EQ(shown, "caption|text");
  SetMessageBoxHandler(nullptr);

  EXPECT_EQ(GetOSPlatform(), ospOther);
  // The platform override is put back to ospOther so that later tests see the default family.
  SetOSPlatformForTesting(ospWinNT);
  EXPECT_EQ(GetOSPlatform(), ospWinNT);
  SetOSPlatformForTesting(ospOther);
}

}  // namespace
