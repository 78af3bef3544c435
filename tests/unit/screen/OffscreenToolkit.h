// The toolkit's application object on its offscreen platform, once per test program: the
// screen's widgets without a screen. Kept apart from the model's headers: the toolkit's
// application header names a type Display, as the model names its display function.
#pragma once

void StartOffscreenToolkit();
