#pragma once

// Registers the panels' compiled-in pictures (the icons under ":/icons/final/"). The
// library is static, so its resources need this call once before a form uses them.
void init_panels_resources();
