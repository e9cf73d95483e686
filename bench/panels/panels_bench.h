#pragma once

// The one application object of the panel benchmarks, offscreen unless a platform is set.
void EnsureApplication();
