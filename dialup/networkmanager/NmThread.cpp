/*
 * Runs one GLib main loop, with a context of its own, on a dedicated std::thread, and hands it
 * work as heap-allocated std::function objects through g_main_context_invoke_full. The session is
 * created with the object but destroyed on the thread once the loop ends. Destruction queues a
 * quit, then joins the thread.
 */
#include "dialup/networkmanager/NmThread.h"

namespace {
gboolean RunWork(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void DeleteWork(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

TNmThread& TNmThread::Instance() {
  static TNmThread thread;
  return thread;
}

TNmThread::TNmThread()
    : context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      session_(std::make_unique<TNmSession>()) {
  thread_ = std::thread([this] {
    // Making the context thread-default ties libnm's signals and async callbacks, started by the
    // work, to this loop.
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    session_.reset();
    g_main_context_pop_thread_default(context_);
  });
}

TNmThread::~TNmThread() {
  Run([this] { g_main_loop_quit(loop_); });
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void TNmThread::Invoke(std::function<void(TNmSession&)> work) {
  Run([this, work = std::move(work)] { work(*session_); });
}

void TNmThread::Run(std::function<void()> work) {
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, RunWork, new std::function<void()>(std::move(work)),
                             DeleteWork);
}
