// Placeholder: the polling watcher lives here.
