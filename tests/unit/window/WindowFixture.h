// A fresh application object, a headless display of the test's own and a configuration
// folder of its own ($XDG_CONFIG_HOME) for every test of the window model. Set up in the
// constructor, so that the forms a test fixture makes report to the test's display.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/Application.h"
#include "tests/support/TempDir.h"
#include "window/HeadlessBackend.h"

class WindowFixture : public testing::Test {
 protected:
  WindowFixture() {
    Application.ResetForTesting();
    SetDisplay(&display);
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfigHome = old;
    setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
  }

  ~WindowFixture() override {
    SetDisplay(nullptr);
    Application.ResetForTesting();
    if (oldConfigHome)
      setenv("XDG_CONFIG_HOME", oldConfigHome->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }

  std::string PlacementFile() const { return config.File("skarvel/Varnook.ini"); }

  THeadlessBackend display;
  TempDir config;
  std::optional<std::string> oldConfigHome;
};
