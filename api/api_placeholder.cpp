// Replaced by the entry points and stage runners.
