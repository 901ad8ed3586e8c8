// Replaced by the configuration access sources.
