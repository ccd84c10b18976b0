// The frame a window manager puts around a top-level window, learnt before the window is mapped
// where the window manager can tell, so that the window appears at its final size at once.
#pragma once

#include <QMargins>
#include <optional>

class QWidget;

namespace qv::forms {

// Asks the window manager which frame it will give the (created, not yet mapped) window: the
// extended window manager hints' frame-extents request, answered within a short wait. Nothing
// when the platform is not X11, no window manager runs, or it does not answer.
std::optional<QMargins> PredictFrameMargins(QWidget& window);

} // namespace qv::forms
