#!/bin/sh
# A bare X server has no window manager, so the atoms JUCE only looks up are made here first.
for a in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_STATE_HIDDEN _NET_WM_WINDOW_TYPE_NORMAL; do
  xprop -root -f VT_SCRATCH 32a -set VT_SCRATCH $a >/dev/null 2>&1
done
exec "$@"
