/*
 * Builds the socket component's timer as the platform TTimer, on a hidden window of class
 * "TmrWindowClass".
 */
#include "ftp/ThreadTimer.h"

TThreadTimer::TThreadTimer(TComponent* owner) : TTimer(owner, "TmrWindowClass") {}
