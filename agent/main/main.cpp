// skarvel JOBFILE [LANGUAGE]: runs one transfer job and ends.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "agent/SkarvelMain.h"
#include "platform/Application.h"
#include "window/ScreenLoader.h"

namespace {

// Runs a step of the window as the message loop runs a handler: what it raises goes to
// the application's exception hook, never out of the program.
template <class Step>
void AsHandler(Step step) {
  try {
    step();
  } catch (const Exception& e) {
    Application.HandleException(e);
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Application.InstallSignalHandlers();
  } catch (const Exception& e) {
    // Without its message queue the program can neither run a job nor be stopped.
    std::fprintf(stderr, "skarvel: %s\n", e.Message.c_str());
    return reNoStart;
  }
  Application.Title = "File Transfer Agent...";
  // The screen when there is one; otherwise the headless display records the window.
  const std::unique_ptr<TDisplayBackend> screen = OpenScreenDisplay();
  if (screen) SetDisplay(screen.get());
  auto form = std::make_unique<TSkarvelMain>(std::vector<std::string>(argv + 1, argv + argc));
  Application.MainWindow = form->Handle();
  form->AfterLoad();  // the components take their settings, then FormCreate
  AsHandler([&] { form->Show(); });
  Application.Run();
  // A close asked for while the job ran is carried out now that the run has returned.
  if (IsWindow(form->Handle())) AsHandler([&] { form->Close(); });
  const TRunEnd end = form->RunEnd;
  form.reset();
  SetDisplay(nullptr);
  return end;
}
