// libnm for C++: some of its headers (nm-errors.h) lack C linkage of their own. GLib's
// headers, which do have it, are read first, outside the block.
#pragma once
#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

extern "C" {
#include <NetworkManager.h>
#include <nm-secret-agent-old.h>
}
