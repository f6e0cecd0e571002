// Carries the precompiled Qt headers that the QtTest programs reuse.
