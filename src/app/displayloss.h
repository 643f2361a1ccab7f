// The end of the program when its X display goes away. The toolkit would
// end the process at once from inside the X library, leaving a held link
// up and paid for. Here `onLoss` runs first (it must touch no window: the
// display is gone), then the process ends with status 1.
#pragma once

void WatchDisplayLoss(void (*onLoss)());
