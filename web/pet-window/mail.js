'use strict';
// The letter scene: not built yet. The hit test asks `mailExtraHit` only
// when it exists.
