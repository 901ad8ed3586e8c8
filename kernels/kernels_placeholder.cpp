// Replaced by the embedded program text.
