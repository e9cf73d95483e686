#pragma once

// Registers the dialogs' pictures (logo, preference icons) compiled into this static
// library; safe to call more than once.
void init_dialogs_resources();
