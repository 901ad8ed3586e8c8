// Replaced by the tracing stub sources.
