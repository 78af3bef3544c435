// Ownership of components: an owner frees what it owns.
#include <gtest/gtest.h>

#include <memory>

#include "platform/Component.h"

namespace {

class LoggedComponent : public TComponent {
 public:
  LoggedComponent(TComponent* owner, std::string name, std::vector<std::string>& log)
      : TComponent(owner), log_(log) {
    Name = std::move(name);
  }
  ~LoggedComponent() override { log_.push_back(Name); }

 private:
  std::vector<std::string>& log_;
};

TEST(ComponentTest, OwnerFreesItsComponentsNewestFirst) {
  std::vector<std::string> freed;
  auto owner = std::make_unique<LoggedComponent>(nullptr, "form", freed);
  new LoggedComponent(owner.get(), "timer", freed);
  auto* socket = new LoggedComponent(owner.get(), "socket", freed);
  new LoggedComponent(socket, "data socket", freed);
  auto* dialer = new LoggedComponent(owner.get(), "dialer", freed);

  delete dialer;  // leaves its owner's list
  ASSERT_EQ(owner->Components().size(), 2u);
  EXPECT_EQ(owner->Components()[1], socket);
  owner.reset();
  // Each destructor body logs before its base frees what the component owns.
  EXPECT_EQ(freed, (std::vector<std::string>{"dialer", "form", "socket", "data socket", "timer"}));
}

}  // namespace
