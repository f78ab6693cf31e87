'use strict';
// Head display, reminders and the notification centre: not built yet. The
// boot calls their hooks only when they exist.
