// Defines a single global integer with external linkage, zero-initialized before any code runs.
int orvellanE2ePlaceholder;
