'use strict';
// Feeding and play: not built yet. The hit test and the step loop read the
// play flags of `state` (all false until then).
