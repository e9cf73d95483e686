#pragma once

// Registers the online dialogs' pictures (the library is static, so its resources must be
// pulled in by a call).
void init_online_resources();
