#pragma once
// Qt's raster painting (Qt 6.4) splits a large fill, a gradient or an image
// conversion into parts, hands them to the global thread pool and waits
// until every part has run. A part handed to a pool thread that could not
// start (a limit on processes, ulimit -u) never runs: the painting, and the
// window with it, waits for ever. The pool here starts its threads once,
// at start-up, and keeps them; it then never starts another, and a part
// waits for one of those instead.

// Starts and keeps the pool's threads (at most 4). Returns false when not
// one could start, so that painting would hang: the program must not show
// a window then.
bool start_painting_threads();
