// The provider's own thread: every libnm call and every libnm callback runs on it, in a
// GLib main context of its own, so that the provider never needs, nor disturbs, the main
// loop of the program that loaded it.
//
//   entry point (caller's thread) ── Invoke(work) ──> NM thread: work(session)
//        waits for the answer, bounded <── answer ──┘   async libnm requests and signals
//                                                         └── dial notices ──> notifier's post
//
// Work given to Invoke never blocks: it reads libnm's cache or starts asynchronous
// requests, so the thread is always free to take the next work, and to end.
#pragma once
#include <glib.h>

#include <functional>
#include <memory>
#include <thread>

#include "dialup/networkmanager/Session.h"

class TNmThread {
 public:
  // The thread, started at the first use; it ends when the process exits.
  static TNmThread& Instance();
  ~TNmThread();
  TNmThread(const TNmThread&) = delete;
  TNmThread& operator=(const TNmThread&) = delete;

  // Runs the work on the thread with its session.
  void Invoke(std::function<void(TNmSession&)> work);

 private:
  TNmThread();
  void Run(std::function<void()> work);

  GMainContext* context_;
  GMainLoop* loop_;
  std::unique_ptr<TNmSession> session_;  // touched only on the thread
  std::thread thread_;
};
