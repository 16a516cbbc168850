// The overlay's window on a screen without a compositing manager (openbox, i3 and the like
// on their own). Internal to the desktop shell.
//
// The overlay draws its pill or card on a transparent page in a window of the screen's RGBA
// visual. Without a compositor nothing blends that window with what lies below: the X server
// shows its transparent pixels as they are stored, black, and the pill sat on a black square.
// There the window takes the shape of what its page paints (the X Shape extension, for what is
// shown and what takes the pointer alike), made from every frame the window draws, so that the
// shape follows the pill's and the cards' morphs as they animate; what lies around the pill is
// the screen below it. With a compositor the window keeps no shape, as before; which of the two
// holds is looked at again whenever a compositor starts or stops.
#pragma once

typedef struct _GtkWidget GtkWidget;

namespace tavlo::app::shell::desktop {

// Called once for the overlay's toplevel, before it is shown.
void shape_overlay_without_compositor(GtkWidget* overlay);

}  // namespace tavlo::app::shell::desktop
