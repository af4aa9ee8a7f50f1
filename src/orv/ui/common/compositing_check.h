// Whether the desktop blends translucent top-level windows. On X11 that is
// the case only while a compositing manager owns the "_NET_WM_CM_S<n>"
// selection of the screen; without one the clear parts of a translucent
// window show black. Other platforms (Wayland, offscreen) are taken as
// compositing.
#pragma once

// Asks the X server once per call (a short private connection; libxcb is
// loaded at run time, so nothing links against it). GUI thread only.
bool hasCompositingManager();
