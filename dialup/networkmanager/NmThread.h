// The provider's own thread: every libnm call and every libnm callback runs on it, in a
// GLib main context of its own, so that the provider never needs, nor disturbs, the main
// loop of the program that loaded it.
//
//   entry point (caller's thread) ── Call(work) ──> NM thread: work(session)
//        waits at most CallLimit <── result ──────┘   async libnm requests and signals
//                                                       └── dial notices ──> notifier's post
//
// Work given to Call never blocks: it reads libnm's cache or starts asynchronous requests.
// A caller that gets no answer in time (the thread stuck in connecting to the bus) goes
// on with nothing; the work keeps only copies, so its late end harms no one.
#pragma once
#include <glib.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "dialup/networkmanager/Session.h"

class TNmThread {
 public:
  // The thread, started at the first use; it ends when the process exits.
  static TNmThread& Instance();
  ~TNmThread();
  TNmThread(const TNmThread&) = delete;
  TNmThread& operator=(const TNmThread&) = delete;

  // Runs the work on the thread with its session; nothing when it does not answer in time.
  template <class R>
  std::optional<R> Call(std::function<R(TNmSession&)> work) {
    auto task = std::make_shared<std::packaged_task<R()>>([this, work = std::move(work)] { return work(*session_); });
    std::future<R> result = task->get_future();
    Invoke([task] { (*task)(); });
    if (result.wait_for(CallLimit) != std::future_status::ready) return std::nullopt;
    return result.get();
  }

 private:
  static constexpr std::chrono::seconds CallLimit{10};

  TNmThread();
  void Invoke(std::function<void()> work);

  GMainContext* context_;
  GMainLoop* loop_;
  std::unique_ptr<TNmSession> session_;  // touched only on the thread
  std::thread thread_;
};
